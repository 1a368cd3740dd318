// A fixture for end-to-end tests with the gemx client, the real bridge,
// service and helper in a product tree of the test's own, with a private
// temporary directory and trace folder: running the client, and looking at
// the services the tree runs and at the pid file. Every process still
// running from the tree is ended when a test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "service_runner.h"
#include "test_common.h"
#include "test_process.h"

namespace service_test {

// The bridge's trace line of a call that starts the service.
inline constexpr char kLaunchLine[] =
    "gemxbridge::process_utils::init_gemx_service::gemx_service not found; launching...";

class GemxTree : public ::testing::Test {
protected:
    void TearDown() override;

    // Runs the tree's gemx with args in the work folder; its bridge traces
    // into trace_dir when given. A call still running after timeout_ms is
    // killed (a guard against hangs, not a timing goal).
    kestrin_test::RunResult gemx(const std::vector<std::string> &args, const std::string &trace_dir = std::string(),
                                 int timeout_ms = 180000);

    // The services running from the tree (the helpers left out).
    std::vector<int> services();

    // The number the pid file begins with, 0 when it holds none.
    int pid_in_file();

    // True once exactly one service runs from the tree and the pid file
    // names it (waited for, bounded: a service giving way takes a moment).
    bool one_service_named_by_the_pid_file();

    // The number of services that have run in this test: each writes a
    // trace log of its own.
    std::size_t services_started();

    // The lines of the trace log of service pid.
    std::vector<std::string> service_trace(int pid);

    // The path of the services' own log, and its lines now.
    std::string service_log_path() const;
    std::vector<std::string> service_log();

    // True when a line of the services' own log holds text, or one of the
    // texts (waited for, bounded: the watch looks once a second).
    bool service_log_has(const std::string &text) { return service_log_has_one_of({text}); }
    bool service_log_has_one_of(const std::vector<std::string> &texts);

    ProductTree tree_{true, true};
    ServiceEnvironment env_;
    kestrin_test::TempDir work_{"work"};
};

}  // namespace service_test
