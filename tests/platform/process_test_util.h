// Helpers of the platform tests for the probe program: where it lies, its
// reports, and the probe started with platform::launch_hidden. Waiting,
// running programs and looking at processes are the shared helpers'
// (test_common.h, test_process.h).
#pragma once

#include "processes.h"
#include "status.h"
#include "test_common.h"
#include "test_process.h"

#include <map>
#include <string>

namespace kestrin_test {

// bin/platform_probe with the platform's program suffix.
std::string probe_path();

// The "key=value" lines of a probe's report as a map.
std::map<std::string, std::string> parse_facts(const std::string &text);

// A probe started with platform::launch_hidden that writes its start facts
// and, when held, stays alive until this object is destroyed. The probe
// learns where to report through variables of this process's environment,
// set only around the launch.
class LaunchedProbe {
public:
    LaunchedProbe(const std::string &program, bool hold);
    // Started with platform::launch_and_await_start instead, waiting up to
    // timeout_ms; start is what the probe does with its start-up channel
    // (KESTRIN_PROBE_START: "ready", "fail", "quiet:<n>", "mute").
    LaunchedProbe(const std::string &program, bool hold, const std::string &start, unsigned timeout_ms);
    // Tells a held probe to stop and waits (bounded) until it has ended.
    ~LaunchedProbe();
    LaunchedProbe(const LaunchedProbe &) = delete;
    LaunchedProbe &operator=(const LaunchedProbe &) = delete;

    bool launched() const { return launched_.ok(); }
    // What launch_hidden returned.
    const platform::Status &launch_status() const { return launched_; }
    // True once the report is there; waits for it at most timeout_ms.
    bool wait_for_report(int timeout_ms = 60000);
    const std::map<std::string, std::string> &facts() const { return facts_; }
    // What launch_and_await_start learned.
    const platform::StartOutcome &outcome() const { return outcome_; }
    int pid() const;

private:
    TempDir dir_;
    platform::Status launched_;
    platform::StartOutcome outcome_;
    std::map<std::string, std::string> facts_;
};

}  // namespace kestrin_test
