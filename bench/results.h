// What one run of the load driver measured, kept as data beside the text
// it prints and written as one JSON object (gemx_bench --results FILE):
// every series with its figures and its latency quantiles, the derived
// figures (ratios, CPU per call), the cold calls' times, the service's
// resources, and what the run was: system, machine, date, commit and build
// (the commit and build from KESTRIN_BENCH_COMMIT and KESTRIN_BENCH_BUILD,
// which run-bench sets). The key names are bench/plot.py's and bench/before-after's
// to read; the load driver is one program, so the record is its one.
#pragma once

#include <string>
#include <vector>

#include "series.h"

namespace bench {

class Results {
public:
    // The group the series and values recorded next belong to
    // ("sequential", "concurrent_4", "operations", ...).
    void group(const std::string &name);

    // A series of the group now (print_row records each row it prints).
    void series(const std::string &name, const Stats &stats);

    // A figure derived from series of the group now.
    void value(const std::string &name, double value);

    // Samples of a kind (cold call times in milliseconds, say).
    void samples(const std::string &name, const std::vector<double> &values);

    // The service's resources at a moment of the run.
    void resources(const std::string &when, long rss_kib, long threads, long handles);

    // Writes the record to path: false when it cannot.
    bool write(const std::string &path, bool quick, const std::string &machine) const;

private:
    struct Series {
        std::string group, name;
        Stats stats;
    };
    struct Value {
        std::string group, name;
        double value;
    };
    struct Samples {
        std::string name;
        std::vector<double> values;
    };
    struct Resources {
        std::string when;
        long rss_kib, threads, handles;
    };
    std::string group_ = "run";
    std::vector<Series> series_;
    std::vector<Value> values_;
    std::vector<Samples> samples_;
    std::vector<Resources> resources_;
};

// The record of this run.
Results &results();

}  // namespace bench
