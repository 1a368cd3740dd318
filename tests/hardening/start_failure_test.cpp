// A service that cannot start, end to end with the gemx client in a
// product tree of the test's own: a library or the helper missing, the
// program damaged or replaced by one that ends at once, a directory where
// the pid file goes. The call fails at once, without ever looking for the
// pipe, with the reason the service or the system gave in the bridge's
// trace and in gemx's line; no service is left running; and once the
// cause is mended the next call succeeds.
#include "start_failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <system_error>
#include <vector>

#include "files.h"
#include "gemx_tree.h"
#include "test_common.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace service_test {

const char kReasonLine[] = "gemxbridge::process_utils::init_gemx_service::";

void StartFailure::expect_fails_at_once_with(const std::vector<std::string> &reasons, std::string *line_out) {
    kestrin_test::TempDir trace("trace");
    const kestrin_test::RunResult run = gemx({"noop"}, trace.path(), kAtOnceGuardMs);
    ASSERT_TRUE(run.finished) << "the call hung";
    EXPECT_EQ(run.exit_code, 1) << run.err;
    const std::vector<std::string> err = read_lines_of(run.err);
    ASSERT_EQ(err.size(), 1U) << run.err;
    if (line_out != nullptr) *line_out = err[0];
    EXPECT_EQ(err[0].rfind("gemx: noop failed (1): ", 0), 0U) << err[0];
    const auto says = [&](const std::string &line) {
        return std::any_of(reasons.begin(), reasons.end(),
                           [&](const std::string &r) { return line.find(r) != std::string::npos; });
    };
    EXPECT_TRUE(says(err[0])) << err[0];
    // The bridge traced the same reason, and never waited for the pipe.
    const std::vector<std::string> lines = bridge_trace(trace.path());
    const auto reason_traced = std::find_if(lines.begin(), lines.end(), [&](const std::string &line) {
        return line.rfind(kReasonLine, 0) == 0 && says(line);
    });
    EXPECT_NE(reason_traced, lines.end()) << testing::PrintToString(lines);
    if (reason_traced != lines.end()) {
        EXPECT_NE(err[0].find(reason_traced->substr(sizeof kReasonLine - 1)), std::string::npos)
            << "gemx's line and the trace give different reasons";
    }
    EXPECT_FALSE(std::any_of(lines.begin(), lines.end(), [](const std::string &line) {
        return line.rfind("gemxbridge::com_utils::send_data_win32::", 0) == 0;
    })) << testing::PrintToString(lines);
    EXPECT_TRUE(kestrin_test::wait_until([&] { return services().empty(); }, 30000))
        << "a service that cannot serve is left running";
}

void StartFailure::expect_mended() {
    const kestrin_test::RunResult run = gemx({"noop"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(one_service_named_by_the_pid_file());
}

std::vector<std::string> StartFailure::read_lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c == '\n') {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::vector<std::string> StartFailure::bridge_trace(const std::string &dir) {
    std::vector<std::string> lines;
    for (const auto &entry : fs::directory_iterator(dir)) {
        // Read whole and split here: a Windows trace ends its lines in CR LF.
        const std::vector<std::string> more = read_lines_of(kestrin_test::read_file(entry.path().string()));
        lines.insert(lines.end(), more.begin(), more.end());
    }
    return lines;
}

std::string StartFailure::in_tree(const std::string &relative) const {
    return tree_.root() + kestrin_test::separator() + relative;
}

}  // namespace service_test

namespace {

using service_test::StartFailure;

const bool kPosix = kestrin_test::separator() == '/';

std::string program(const std::string &name) {
    return std::string("bin") + kestrin_test::separator() + name + platform::kExeSuffix;
}

// What makes a start fail, how to mend it, and the words the reason holds
// (one of them).
struct Cause {
    const char *name;
    // The file of the tree moved aside and brought back, relative to its
    // root; and what is put in its place meanwhile.
    std::string moved;
    void (*put_in_place)(const std::string &path, const StartFailure &test);
    std::vector<std::string> reasons;
};

void PrintTo(const Cause &c, std::ostream *os) { *os << c.name; }

class StartFailureOfTree : public StartFailure, public ::testing::WithParamInterface<Cause> {};

// The file moved aside for the length of the test, so the tree's own
// (a hard link to the build's) is never written to.
class MovedAside {
public:
    explicit MovedAside(std::string path) : path_(std::move(path)), aside_(path_ + ".aside") {
        std::error_code ec;
        fs::rename(path_, aside_, ec);
        moved_ = !ec;
    }
    ~MovedAside() { restore(); }
    MovedAside(const MovedAside &) = delete;
    MovedAside &operator=(const MovedAside &) = delete;

    bool moved() const { return moved_; }
    const std::string &aside() const { return aside_; }

    // Whatever was put in its place goes; the file comes back.
    void restore() {
        if (!moved_) return;
        std::error_code ec;
        fs::remove(path_, ec);
        fs::rename(aside_, path_, ec);
        moved_ = false;
    }

private:
    std::string path_;
    std::string aside_;
    bool moved_ = false;
};

TEST_P(StartFailureOfTree, FailsAtOnceWithTheReasonAndMends) {
    const Cause &cause = GetParam();
    const std::string path = in_tree(cause.moved);
    MovedAside aside(path);
    ASSERT_TRUE(aside.moved()) << path;
    if (cause.put_in_place != nullptr) cause.put_in_place(path, *this);
    expect_fails_at_once_with(cause.reasons);
    aside.restore();
    expect_mended();
}

// The first 1000 bytes of the real program, as a copy cut short leaves it.
void damaged_program(const std::string &path, const StartFailure &) {
    const std::string whole = kestrin_test::read_file(path + ".aside");
    ASSERT_TRUE(kestrin_test::write_file(path, whole.substr(0, 1000)));
    fs::permissions(path, fs::perms::owner_all);
}

// A program that ends at once: the gemx client, which started without
// words prints its usage on its standard error and ends with 2.
void program_that_ends_at_once(const std::string &path, const StartFailure &test) {
    std::error_code ec;
    fs::copy_file(test.in_tree(program("gemx")), path, ec);
    ASSERT_FALSE(ec) << ec.message();
}

// One of the tests' own builds of the service program put at path (the
// tree's own moved aside first): without its watch, hung at start-up, or
// slowed.
void put_stand_in(const std::string &path, const char *stand_in) {
    std::error_code ec;
    fs::copy_file(kestrin_test::program_path(stand_in), path, ec);
    ASSERT_FALSE(ec) << ec.message();
}

INSTANTIATE_TEST_SUITE_P(
    Causes, StartFailureOfTree,
    ::testing::Values(Cause{"operations_api_library_missing",
                            kPosix ? std::string("lib/libgemxapis.so") : std::string("bin\\libgemxapis.dll"),
                            nullptr,
                            // The loader's own words on POSIX; on Windows the loader's exit
                            // code says it.
                            {"libgemxapis.so: cannot open shared object file", "0xC0000135"}},
                      Cause{"service_program_damaged",
                            program("gemx_pkl_service"),
                            damaged_program,
                            {"the service could not start: ", "the service program cannot be run: "}},
                      Cause{"service_program_ends_at_once",
                            program("gemx_pkl_service"),
                            program_that_ends_at_once,
                            {"(exit status 2)", "(exit code 2)"}},
                      Cause{"helper_missing",
                            program("gemx_helper"),
                            nullptr,
                            {"the service could not start: the helper process did not start: "}}),
    [](const ::testing::TestParamInfo<Cause> &info) { return std::string(info.param.name); });

// A service whose watch cannot start fails its start with why, and its log
// says so; the real program then starts.
TEST_F(StartFailure, AServiceWhoseWatchCannotStartDoesNotStart) {
    const std::string path = in_tree(program("gemx_pkl_service"));
    MovedAside aside(path);
    ASSERT_TRUE(aside.moved()) << path;
    // Without its watch a service would never give way, make its socket
    // again or hand over after an upgrade, so it does not start at all.
    ASSERT_NO_FATAL_FAILURE(put_stand_in(path, "gemx_pkl_service_without_watch"));
    expect_fails_at_once_with({"the service could not start: the pipe's watch cannot be started: "});
    EXPECT_TRUE(service_log_has("the pipe's watch cannot be started; not starting"));
    aside.restore();
    expect_mended();
}

// A start that neither says it serves nor ends (the program replaced by
// one whose start-up hangs), three calls at once: each fails with the
// reason, one launch for the three, the hung program and the child it
// started are ended, and once the program is mended the next call
// succeeds.
TEST_F(StartFailure, AStartThatHangsIsEndedAndSaid) {
    const std::string path = in_tree(program("gemx_pkl_service"));
    MovedAside aside(path);
    ASSERT_TRUE(aside.moved()) << path;
    ASSERT_NO_FATAL_FAILURE(put_stand_in(path, "gemx_pkl_service_hung"));
    kestrin_test::TempDir marks("hung");
    const std::string pids = marks.file("pids");
    const kestrin_test::ScopedEnv told("KESTRIN_TEST_HUNG_PIDS", pids.c_str());
    std::vector<std::future<kestrin_test::RunResult>> calls;
    for (int i = 0; i < 3; ++i) {
        calls.push_back(std::async(std::launch::async, [this] {
            return kestrin_test::run_program(tree_.client_program(), {"noop"}, work_.path(), kAtOnceGuardMs);
        }));
    }
    for (auto &call : calls) {
        const kestrin_test::RunResult run = call.get();
        ASSERT_TRUE(run.finished) << "a call hung";
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find("the service could not start: it did not say it serves within 10 s, and was ended"),
                  std::string::npos)
            << run.err;
    }
    // One line a start of the hung program.
    const std::vector<std::string> starts = read_lines_of(kestrin_test::read_file(pids));
    ASSERT_EQ(starts.size(), 1U) << "the calls that waited launched again";
    int hung = 0;
    int child = 0;
    ASSERT_EQ(std::sscanf(starts[0].c_str(), "%d %d", &hung, &child), 2) << starts[0];
    EXPECT_GT(child, 0) << "the hung program could not start its child";
    for (const int pid : {hung, child}) {
        EXPECT_TRUE(kestrin_test::wait_until([&] { return !kestrin_test::process_running(pid); }, 30000))
            << "process " << pid << " of the hung start is left running";
    }
    aside.restore();
    expect_mended();
}

// A start slowed but healthy (two seconds before its main, well inside
// the bound): the call succeeds.
TEST_F(StartFailure, ASlowButHealthyStartSucceeds) {
    const std::string path = in_tree(program("gemx_pkl_service"));
    MovedAside aside(path);
    ASSERT_TRUE(aside.moved()) << path;
    ASSERT_NO_FATAL_FAILURE(put_stand_in(path, "gemx_pkl_service_slow"));
    const kestrin_test::RunResult run = gemx({"noop"}, std::string(), kAtOnceGuardMs);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(one_service_named_by_the_pid_file());
}

// A directory where the pid file goes stands in the way for good: the call
// says what lies where, and starts nothing; once it has gone, a service
// starts.
TEST_F(StartFailure, ADirectoryAtThePidFilesPathStandsInTheWay) {
    const std::string pid_file = env_.pid_file();
    ASSERT_TRUE(fs::create_directory(pid_file));
    expect_fails_at_once_with({"a directory lies at " + pid_file});
    fs::remove(pid_file);
    expect_mended();
}

// Calls that find no service at the same moment, with the helper missing:
// every one fails with the service's reason, none waits for the pipe, and
// no service is left.
TEST_F(StartFailure, ManyFirstCallsAtOnceAllFailWithTheReason) {
    const std::string helper = in_tree(program("gemx_helper"));
    MovedAside aside(helper);
    ASSERT_TRUE(aside.moved());
    constexpr int kCalls = 6;
    std::vector<std::future<kestrin_test::RunResult>> calls;
    for (int i = 0; i < kCalls; ++i) {
        calls.push_back(std::async(std::launch::async, [this] {
            return kestrin_test::run_program(tree_.client_program(), {"noop"}, work_.path(), kAtOnceGuardMs);
        }));
    }
    for (auto &call : calls) {
        const kestrin_test::RunResult run = call.get();
        ASSERT_TRUE(run.finished) << "a call hung";
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find("the service could not start: the helper process did not start: "), std::string::npos)
            << run.err;
    }
    EXPECT_TRUE(kestrin_test::wait_until([&] { return services().empty(); }, 30000));
    aside.restore();
    expect_mended();
}

}  // namespace
