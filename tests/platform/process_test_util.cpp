#include "process_test_util.h"

#include "process_probe.h"

#include "processes.h"

#include <cstdlib>
#include <sstream>

namespace kestrin_test {

std::string probe_path() { return program_path("platform_probe"); }

std::map<std::string, std::string> parse_facts(const std::string &text) {
    std::map<std::string, std::string> facts;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // Reports written in text mode on Windows end their lines in CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::size_t eq = line.find('=');
        if (eq != std::string::npos) facts[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return facts;
}

LaunchedProbe::LaunchedProbe(const std::string &program, bool hold) : dir_("probe") {
    const ScopedEnv report("KESTRIN_PROBE_REPORT", dir_.file("report").c_str());
    const ScopedEnv stop("KESTRIN_PROBE_HOLD", hold ? dir_.file("stop").c_str() : nullptr);
    launched_ = platform::launch_hidden(program);
}

LaunchedProbe::LaunchedProbe(const std::string &program, bool hold, const std::string &start, unsigned timeout_ms)
    : dir_("probe") {
    const ScopedEnv report("KESTRIN_PROBE_REPORT", dir_.file("report").c_str());
    const ScopedEnv stop("KESTRIN_PROBE_HOLD", hold ? dir_.file("stop").c_str() : nullptr);
    const ScopedEnv what("KESTRIN_PROBE_START", start.c_str());
    launched_ = platform::launch_and_await_start(program, probe::kChannelWords, timeout_ms, &outcome_);
}

LaunchedProbe::~LaunchedProbe() {
    write_file(dir_.file("stop"), "stop");
    const int id = pid();
    if (id > 0) wait_until([id] { return !process_running(id); });
}

bool LaunchedProbe::wait_for_report(int timeout_ms) {
    if (!launched_.ok()) return false;
    if (!facts_.empty()) return true;
    // Read until the facts are there: under Wine an open of the report in
    // the moment the probe renames it into place can fail although the
    // file is already seen, whole, by its size.
    return wait_until(
        [&] {
            facts_ = parse_facts(read_file(dir_.file("report")));
            return !facts_.empty();
        },
        timeout_ms);
}

int LaunchedProbe::pid() const {
    auto it = facts_.find("pid");
    if (it == facts_.end()) return outcome_.pid;
    return std::atoi(it->second.c_str());
}

}  // namespace kestrin_test
