// Gathers the latencies of the calls bench_os_costs_*.cpp time, by name,
// and sums them up as CallCosts.
#pragma once

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "bench_os.h"
#include "bench_os_costs.h"

namespace bench {

// Latencies of one call, in microseconds, gathered over the iterations.
class Timings {
public:
    // Runs f once, timed, under name; keeps the order names were first seen.
    template <class F>
    auto time(const std::string &name, F &&f) {
        if (samples_.find(name) == samples_.end()) order_.push_back(name);
        const long long t0 = now_ns();
        auto r = f();
        samples_[name].push_back((now_ns() - t0) / 1000.0);
        return r;
    }
    std::vector<CallCost> costs() {
        std::vector<CallCost> out;
        for (const auto &name : order_) {
            auto &v = samples_[name];
            std::sort(v.begin(), v.end());
            double sum = 0;
            for (double x : v) sum += x;
            out.push_back({name, v[v.size() / 2], sum / v.size()});
        }
        return out;
    }

private:
    std::vector<std::string> order_;
    std::map<std::string, std::vector<double>> samples_;
};

}  // namespace bench
