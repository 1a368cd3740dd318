// The figures of one benchmark series and their printing.
#include "series.h"

#include "results.h"

#include <algorithm>
#include <cstdio>

namespace bench {

// Sorts the latencies once and reads the median, p99 and maximum off them.
Stats summarise(std::vector<double> us, double seconds, long failures) {
    Stats s;
    s.count = us.size();
    s.failures = failures;
    if (us.empty()) return s;
    std::sort(us.begin(), us.end());
    s.median = us[us.size() / 2];
    s.p99 = us[std::min(us.size() - 1, static_cast<std::size_t>(us.size() * 0.99))];
    s.max = us.back();
    s.per_second = seconds > 0 ? us.size() / seconds : 0;
    for (int k = 0; k <= kQuantileSteps; ++k) {
        const std::size_t at = std::min(us.size() - 1, (us.size() - 1) * static_cast<std::size_t>(k) / kQuantileSteps);
        s.quantiles.push_back(us[at]);
    }
    return s;
}

double elapsed_us(long long from, long long to) { return (to - from) / 1000.0; }

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

void print_header() {
    std::printf("  %-38s %9s %10s %10s %11s %10s %6s\n", "series", "calls", "median us", "p99 us", "max us", "calls/s",
                "failed");
}

void print_row(const std::string &what, const Stats &s) {
    results().series(what, s);
    std::printf("  %-38s %9zu %10.1f %10.1f %11.1f %10.0f %6ld\n", what.c_str(), s.count, s.median, s.p99, s.max,
                s.per_second, s.failures);
}

}  // namespace bench
