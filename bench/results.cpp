// The load driver's record as data: see results.h.
#include "results.h"

#include <cstdio>
#include <string>

#include "bench_os.h"
#include "files.h"
#include "gemx_json.h"
#include "log_text.h"

namespace bench {

namespace {

// The group names in the order they were first recorded.
std::vector<std::string> groups_in_order(const std::vector<std::string> &seen) {
    std::vector<std::string> out;
    for (const std::string &g : seen) {
        bool known = false;
        for (const std::string &o : out) known = known || o == g;
        if (!known) out.push_back(g);
    }
    return out;
}

std::string environment(const char *name) {
    std::string value;
    return platform::get_environment(name, &value) ? value : std::string();
}

}  // namespace

void Results::group(const std::string &name) { group_ = name; }

void Results::series(const std::string &name, const Stats &stats) { series_.push_back({group_, name, stats}); }

void Results::value(const std::string &name, double value) { values_.push_back({group_, name, value}); }

void Results::samples(const std::string &name, const std::vector<double> &values) {
    samples_.push_back({name, values});
}

void Results::resources(const std::string &when, long rss_kib, long threads, long handles) {
    resources_.push_back({when, rss_kib, threads, handles});
}

bool Results::write(const std::string &path, bool quick, const std::string &machine) const {
    gemx::JsonWriter json;
    json.open_object("run");
    json.text("tool", "gemx_bench");
    json.text("system", separator() == '\\' ? "win32 (Wine)" : "linux");
    json.text("machine", machine);
    json.text("date", rendezvous::log_stamp_now());
    json.text("commit", environment("KESTRIN_BENCH_COMMIT"));
    json.text("build", environment("KESTRIN_BENCH_BUILD"));
    json.boolean("quick", quick);
    json.close_object();
    std::vector<std::string> seen;
    for (const Series &s : series_) seen.push_back(s.group);
    for (const Value &v : values_) seen.push_back(v.group);
    json.open_object("groups");
    for (const std::string &g : groups_in_order(seen)) {
        json.open_object(g.c_str());
        json.open_object("series");
        for (const Series &s : series_) {
            if (s.group != g) continue;
            json.open_object(s.name.c_str());
            json.number("calls", static_cast<std::int64_t>(s.stats.count));
            json.real("median_us", s.stats.median);
            json.real("p99_us", s.stats.p99);
            json.real("max_us", s.stats.max);
            json.real("calls_per_second", s.stats.per_second);
            json.number("failed", s.stats.failures);
            json.open_array("quantiles_us");
            for (const double q : s.stats.quantiles) json.real_element(q);
            json.close_array();
            json.close_object();
        }
        json.close_object();
        json.open_object("values");
        for (const Value &v : values_) {
            if (v.group == g) json.real(v.name.c_str(), v.value);
        }
        json.close_object();
        json.close_object();
    }
    json.close_object();
    json.open_object("samples");
    for (const Samples &s : samples_) {
        json.open_array(s.name.c_str());
        for (const double v : s.values) json.real_element(v);
        json.close_array();
    }
    json.close_object();
    json.open_array("resources");
    for (const Resources &r : resources_) {
        json.open_object(nullptr);
        json.text("when", r.when);
        json.number("rss_kib", r.rss_kib);
        json.number("threads", r.threads);
        json.number("handles", r.handles);
        json.close_object();
    }
    json.close_array();
    const std::string text = json.finish();
    std::FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return std::fclose(f) == 0 && written;
}

Results &results() {
    static Results *record = new Results;
    return *record;
}

}  // namespace bench
