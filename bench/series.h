// The figures of one benchmark series (latencies in microseconds, calls per
// second, failed calls) and how the load driver prints them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace bench {

// Latency figures of one series, in microseconds.
struct Stats {
    std::size_t count = 0;
    double median = 0, p99 = 0, max = 0, per_second = 0;
    long failures = 0;
    // The latencies' quantiles from 0 to 1 in steps of 1/kQuantileSteps,
    // for the distribution's curve; empty without latencies.
    std::vector<double> quantiles;
};

inline constexpr int kQuantileSteps = 200;

// The figures of latencies us measured over seconds of wall time.
Stats summarise(std::vector<double> us, double seconds, long failures);

// Microseconds between two readings of now_ns().
double elapsed_us(long long from, long long to);

// a / b, or 0 when b is not positive.
double ratio(double a, double b);

// The column titles, then one row per series; each row is also recorded
// in the run's results (results.h), in the group named last.
void print_header();
void print_row(const std::string &what, const Stats &s);

}  // namespace bench
