// The service's own log, end to end through the gemx client in a product
// tree of the test's own: what a user finds there afterwards, without any
// trace variable set.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gemx_tree.h"
#include "service_runner.h"
#include "test_common.h"
#include "test_process.h"

namespace {

using kestrin_test::RunResult;

class ServiceLog : public service_test::GemxTree {
protected:
    std::string log_path() const { return env_.user_tmpdir() + kestrin_test::separator() + "gemx_pkl_service.log"; }

    std::vector<std::string> log_lines() const {
        std::vector<std::string> lines;
        std::istringstream in(kestrin_test::read_file(log_path()));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

// A service started by a call and ended by gemx stop leaves a line for each
// and for its helper's start, stamped with the UTC date and time and the service's pid; its start names
// the version and the program.
TEST_F(ServiceLog, StartAndStopLeaveTheirLines) {
    const RunResult call = gemx({"noop"});
    ASSERT_TRUE(call.finished);
    ASSERT_EQ(call.exit_code, 0) << call.err;
    const int pid = pid_in_file();
    ASSERT_GT(pid, 0);
    const RunResult stop = gemx({"stop"});
    ASSERT_TRUE(stop.finished);
    ASSERT_EQ(stop.exit_code, 0) << stop.err;

    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 3u) << kestrin_test::read_file(log_path());
    const std::string stamp = R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ \[)" + std::to_string(pid) + R"(\] )";
    EXPECT_TRUE(std::regex_search(lines[0], std::regex(stamp + R"(service \d+\.\d+\.\d+ started: .*gemx_pkl_service)")))
        << lines[0];
    EXPECT_TRUE(std::regex_search(lines[1], std::regex(stamp + R"(helper process \d+ started$)"))) << lines[1];
    EXPECT_TRUE(std::regex_search(lines[2], std::regex(stamp + R"(asked to stop \(signal 15\); ending$)"))) << lines[2];
}

}  // namespace
