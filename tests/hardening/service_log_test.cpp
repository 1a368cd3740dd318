// The service's own log, end to end through the gemx client in a product
// tree of the test's own: what a user finds there afterwards, without any
// trace variable set.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gemx_tree.h"
#include "processes.h"
#include "service_place.h"
#include "service_runner.h"
#include "service_test_util.h"
#include "test_common.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;

using kestrin_test::RunResult;
using service_test::join;

class ServiceLog : public service_test::GemxTree {
protected:
    std::string log_path() const { return service_log_path(); }
    std::vector<std::string> log_lines() { return service_log(); }

    // The lines of the log that hold text.
    std::vector<std::string> lines_with(const std::string &text) {
        std::vector<std::string> found;
        for (const std::string &line : log_lines()) {
            if (line.find(text) != std::string::npos) found.push_back(line);
        }
        return found;
    }

    // The helper's pid as gemx status tells it; 0 when it tells none.
    int helper_in_status() {
        const RunResult status = gemx({"status"});
        std::smatch m;
        // Windows writes its line ends as "\r\n".
        if (!std::regex_search(status.out, m, std::regex(R"(\n  helper: pid (\d+)\r?\n)"))) return 0;
        return std::stoi(m[1].str());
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

namespace {

// A call that fails, through the gemx client, and the reason its line in
// the log must give: "<operation> failed: <reason>".
struct FailedCall {
    const char *name;
    std::vector<std::string> words;
    std::string reason;  // {work} stands for the work folder
};

void PrintTo(const FailedCall &c, std::ostream *os) { *os << c.name; }

class ServiceLogFailedCall : public ServiceLog, public ::testing::WithParamInterface<FailedCall> {};

// Each kind of failure leaves one line with its operation and reason, and
// no word of the argument string beyond the pathname that failed or the
// word the parser refused ("secret" stands for such words).
TEST_P(ServiceLogFailedCall, LeavesItsReason) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const std::size_t before = log_lines().size();
    const RunResult run = gemx(GetParam().words);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 1) << run.err;

    std::string reason = GetParam().reason;
    const std::size_t at = reason.find("{work}");
    if (at != std::string::npos) reason.replace(at, 6, work_.path());
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), before + 1) << kestrin_test::read_file(log_path());
    EXPECT_NE(lines.back().find("] caller "), std::string::npos) << lines.back();
    EXPECT_NE(lines.back().find(": " + GetParam().words[0] + " failed: " + reason), std::string::npos)
        << lines.back() << "\nexpected: " << reason;
    EXPECT_EQ(lines.back().find("secret"), std::string::npos) << lines.back();
}

const std::string kTooLong(1100, 'x');

INSTANTIATE_TEST_SUITE_P(
    Kinds, ServiceLogFailedCall,
    ::testing::Values(
        FailedCall{"unknown_option",
                   {"vtree", "-bogus", "secret.c"},
                   "the arguments were refused: Unrecognized option \"-bogus\""},
        FailedCall{"options_that_exclude_each_other",
                   {"history", "-r", "-d", "secret.c"},
                   "the arguments were refused: Options \"-recurse\" and \"-directory\" cannot be used together"},
        FailedCall{"empty_operand", {"history", ""}, "an empty pathname operand names no file"},
        // A long pathname is shown by its two ends, so the reason stays on
        // the line.
        FailedCall{"operand_too_long",
                   {"vtree", kTooLong},
                   "\"" + std::string(96, 'x') + "..." + std::string(96, 'x') +
                       "\" cannot be resolved: its absolute form does not fit 1023 bytes"},
        FailedCall{"operations_api_refused",
                   {"history", "-nco", "missing.c"},
                   "the operations API answered 1 for \"{work}" + std::string(1, kestrin_test::separator()) +
                       "missing.c\" (a pathname or the cwd is empty or does not exist)"}),
    [](const ::testing::TestParamInfo<FailedCall> &info) { return std::string(info.param.name); });

// Requests no client of the product sends, straight over the pipe: each
// failed call is logged as a bad request, saying what was wrong; a
// connection that sends nothing made no call and leaves no line.
TEST_F(ServiceLog, BadRequestsAreLoggedAndEmptyConnectionsAreNot) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const std::size_t before = log_lines().size();
    const std::string pipe = env_.pipe_name();
    EXPECT_EQ(service_test::exchange(pipe, service_test::request("99", "", work_.path())), service_test::response(1));
    EXPECT_EQ(service_test::exchange(pipe, "<request_start>no tags"), service_test::response(1));
    EXPECT_EQ(service_test::exchange(pipe, service_test::request("x", "", "")), service_test::response(1));
    EXPECT_EQ(service_test::exchange(pipe, ""), service_test::response(1));
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), before + 3) << kestrin_test::read_file(log_path());
    // Each line names its caller, this test's own process.
    const std::string caller = "] caller " + std::to_string(platform::current_pid()) + ": ";
    EXPECT_NE(lines[before].find(caller + "a call failed: a bad request: no operation has id 99"), std::string::npos)
        << lines[before];
    EXPECT_NE(lines[before + 1].find(caller + "a call failed: a bad request: "), std::string::npos)
        << lines[before + 1];
    EXPECT_NE(lines[before + 2].find(caller + "a call failed: a bad request: its operation id is not a number"),
              std::string::npos)
        << lines[before + 2];
}

// A helper killed under the service: the log tells how it ended and the
// restart, and gemx status names the new helper.
TEST_F(ServiceLog, AKilledHelperLeavesItsEndAndTheRestart) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int first = helper_in_status();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(kestrin_test::kill_process(first));
    const std::string how = kestrin_test::kStopsBySignal ? "ended by signal 9" : "ended with exit status 9";
    EXPECT_TRUE(service_log_has("helper process " + std::to_string(first) + " " + how));
    EXPECT_TRUE(kestrin_test::wait_until([&] { return helper_in_status() == 0; }, 30000))
        << "status still names the killed helper";

    ASSERT_EQ(gemx({"find_merge"}).exit_code, 0);
    const int second = helper_in_status();
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    const std::vector<std::string> started = lines_with("helper process " + std::to_string(second) + " started");
    EXPECT_EQ(started.size(), 1u) << kestrin_test::read_file(log_path());
}

// A helper killed again and again: after five starts within 30 seconds the
// library holds restarts back. The log says so once, however many calls
// are refused, and each refused call says why in its own line.
TEST_F(ServiceLog, TheStartLimitIsLoggedOnceAndEachRefusedCallSaysWhy) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    for (int start = 1; start <= 5; ++start) {
        const int helper = helper_in_status();
        ASSERT_GT(helper, 0) << "start " << start;
        ASSERT_TRUE(kestrin_test::kill_process(helper));
        ASSERT_TRUE(kestrin_test::wait_until([&] { return helper_in_status() == 0; }, 30000));
        const RunResult call = gemx({"find_merge"});
        // The first four kills are followed by a restart; the fifth is not.
        EXPECT_EQ(call.exit_code, start < 5 ? 0 : 1) << "start " << start << ": " << call.err;
    }
    EXPECT_EQ(gemx({"find_merge"}).exit_code, 1);
    const std::string limit = "helper process not restarted: 5 starts within 30000 ms";
    EXPECT_EQ(lines_with(limit).size(), 1u) << kestrin_test::read_file(log_path());
    const std::vector<std::string> refused = lines_with(
        "find_merge failed: the operations API answered 108 (too many helper starts lately, no restart yet)");
    EXPECT_EQ(refused.size(), 2u) << kestrin_test::read_file(log_path());
}

// A loop of failing calls against a log near its limit: the log rotates to
// the previous file, neither file grows past the limit by more than a
// line, and every failure is in one of the two.
TEST_F(ServiceLog, RotationKeepsTheBoundAndLosesNoRecentLine) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const std::string filler = std::string(rendezvous::kServiceLogLimit - 2000, '#') + "\n";
    ASSERT_TRUE(kestrin_test::write_file(log_path(), filler));
    const int calls = 60;
    for (int i = 0; i < calls; ++i) {
        ASSERT_EQ(service_test::exchange(env_.pipe_name(), service_test::request("99", "", work_.path())),
                  service_test::response(1));
    }
    const std::string previous = log_path() + ".1";
    ASSERT_TRUE(fs::exists(previous)) << "the log did not rotate";
    EXPECT_LE(fs::file_size(log_path()), rendezvous::kServiceLogLimit + 1100);
    EXPECT_LE(fs::file_size(previous), rendezvous::kServiceLogLimit + 1100);
    EXPECT_EQ(kestrin_test::read_file(previous).rfind(filler, 0), 0u) << "the previous file does not begin as the log";
    const std::string both = kestrin_test::read_file(previous) + kestrin_test::read_file(log_path());
    std::size_t failures = 0;
    for (std::size_t at = both.find("no operation has id 99"); at != std::string::npos;
         at = both.find("no operation has id 99", at + 1)) {
        ++failures;
    }
    EXPECT_EQ(failures, static_cast<std::size_t>(calls));
}

// What lies at the log's path when the log cannot be written there: the
// service neither waits nor fails a call for it, and leaves it alone.
struct Unwritable {
    const char *name;
    bool (*make)(const std::string &path);  // false: not on this system
};

void PrintTo(const Unwritable &u, std::ostream *os) { *os << u.name; }

class ServiceLogUnwritable : public ServiceLog, public ::testing::WithParamInterface<Unwritable> {};

TEST_P(ServiceLogUnwritable, CallsAnswerAsBefore) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    fs::remove(log_path());
    if (!GetParam().make(log_path())) GTEST_SKIP() << "not on this system";
    ASSERT_TRUE(kestrin_test::write_file(join(work_.path(), "a.c"), "int a;\n"));
    for (int i = 0; i < 3; ++i) {
        const RunResult good = gemx({"history", "a.c"});
        EXPECT_EQ(good.exit_code, 0) << good.err;
        const RunResult bad = gemx({"vtree", "-bogus", "a.c"});
        EXPECT_EQ(bad.exit_code, 1) << bad.err;
    }
    const RunResult log = gemx({"log"});
    EXPECT_EQ(log.exit_code, 1);
    EXPECT_NE(log.err.find("the service's log cannot be read"), std::string::npos) << log.err;
    EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(log_path())));
}

INSTANTIATE_TEST_SUITE_P(
    What, ServiceLogUnwritable,
    ::testing::Values(Unwritable{"directory", [](const std::string &p) { return fs::create_directory(p); }},
                      Unwritable{"fifo", [](const std::string &p) { return kestrin_test::make_fifo(p); }}),
    [](const ::testing::TestParamInfo<Unwritable> &info) { return std::string(info.param.name); });

}  // namespace
