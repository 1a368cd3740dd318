// GEMXAPIS_Tracer, in a fresh driver process per case, because the trace
// variable is read once per process: exact lines, "%" kept, whole lines
// from concurrent threads, nothing lost at a crash, nothing without the
// variable, nothing after close_file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gemxapis_process_end.h"
#include "test_common.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using kestrin_test::TempDir;

// Set only while the driver starts (see run_scenario), so the test process's own environment stays
// as it was.
const char kVariable[] = "KESTRIN_GEMXAPIS_TRACE_DIR";

// Keeps every line without its '\n': "a\nb\n" gives {"a", "b"}, and "" gives {}. A last line
// lacking '\n' is still kept, but the test fails.
std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            ADD_FAILURE() << "the log ends inside a line";
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The exact log of the "basic" scenario. The "100% sure %d %s" line shows that '%' and format
// codes come through unformatted.
const std::vector<std::string> kBasicLines = {
    "gemx_pkl_service::operations::deliver::Entering",
    "gemx_pkl_service::operations::deliver::error occurred while parsing arguments",
    "gemx_pkl_service::operations::deliver::100% sure %d %s",
    "gemx_pkl_service::operations::deliver::n=42 text=x",
    "gemx_pkl_service::operations::make_abs_pn::Entering",
    "gemx_pkl_service::operations::make_abs_pn::error while converting to abs pn",
    "gemx_pkl_service::operations::make_abs_pn::Exiting",
    "gemx_pkl_service::operations::deliver::Exiting",
};

class GemxapisTracerTest : public ::testing::Test {
protected:
    // Runs the driver's trace scenario with the variable set to value (or
    // unset); the driver's pid, or 0 when it did not run as expected.
    int run_scenario(const std::string &scenario, const char *value, int expected_status = 0,
                     const std::string &extra = "") {
        // The driver runs as "gemxapis_driver trace <scenario> [extra]".
        std::vector<std::string> args{"trace", scenario};
        if (!extra.empty()) args.push_back(extra);
        std::unique_ptr<kestrin_test::Process> child;
        {
            // The inner block restores the variable as soon as the driver has started. The driver
            // keeps the value it was started with, and later starts see the test's own value.
            const kestrin_test::ScopedEnv only_for_the_driver(kVariable, value);
            child = kestrin_test::start_piped_process(kestrin_test::program_path("gemxapis_driver"), args);
        }
        if (!child) {
            ADD_FAILURE() << "driver did not start";
            return 0;
        }
        std::string line;
        // The driver's first line must begin with "pid ". rfind at position 0 tests only that
        // prefix.
        if (!child->read_line(&line) || line.rfind("pid ", 0) != 0) {
            ADD_FAILURE() << "driver said: " << line;
            return 0;
        }
        // Input is closed before the status is taken, so a driver that reads its input sees the
        // end instead of blocking the wait.
        child->close_input();
        int status = gemxapis_test::exit_status(*child);
        EXPECT_EQ(status, expected_status);
        // Parses the number after "pid ": "pid 4242" gives 4242.
        return std::atoi(line.c_str() + 4);
    }

    std::string log_of(const TempDir &dir, int pid) { return dir.file("gemxapis_log_" + std::to_string(pid) + ".txt"); }

    // Only plain names are returned, in directory order. The tests compare either an empty list or
    // a single name, so the order does not matter.
    std::vector<std::string> files_in(const TempDir &dir) {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
        return names;
    }
};

TEST_F(GemxapisTracerTest, WritesScopesAndMessagesExactlyAndNothingAfterClose) {
    TempDir dir("gemxtrace");
    int pid = run_scenario("basic", dir.path().c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"gemxapis_log_" + std::to_string(pid) + ".txt"});
    EXPECT_EQ(split_lines(kestrin_test::read_file(log_of(dir, pid))), kBasicLines);
}

TEST_F(GemxapisTracerTest, ADirectoryWithATrailingSeparatorNamesTheSameLog) {
    TempDir dir("gemxtrace");
    // A value ending in a separator must give the same log path as the bare directory.
    std::string value = dir.path() + kestrin_test::separator();
    int pid = run_scenario("basic", value.c_str());
    ASSERT_GT(pid, 0);
    EXPECT_EQ(split_lines(kestrin_test::read_file(log_of(dir, pid))), kBasicLines);
}

TEST_F(GemxapisTracerTest, LinesOfConcurrentThreadsStayWhole) {
    TempDir dir("gemxtrace");
    int pid = run_scenario("threads", dir.path().c_str());
    ASSERT_GT(pid, 0);
    std::vector<std::string> lines = split_lines(kestrin_test::read_file(log_of(dir, pid)));
    const std::string scope = "gemx_pkl_service::operations::history::";
    // 300-character messages make it likely that a torn or interleaved write would show as a
    // broken line.
    const std::string filler(300, 'z');
    std::map<std::string, int> counts;
    for (const std::string &line : lines) ++counts[line];
    // 16 threads each run 200 items. Each item writes Entering, one message and Exiting, giving 3
    // × 16 × 200 = 9600 lines in all.
    EXPECT_EQ(counts[scope + "Entering"], 16 * 200);
    EXPECT_EQ(counts[scope + "Exiting"], 16 * 200);
    // Samples every 37th item (0, 37, 74, 111, 148, 185): 6 per thread, 96 checks in all, each
    // message appearing exactly once.
    for (int t = 0; t < 16; ++t)
        for (int i = 0; i < 200; i += 37)
            EXPECT_EQ(counts[scope + "thread " + std::to_string(t) + " item " + std::to_string(i) + " " + filler], 1);
    EXPECT_EQ(lines.size(), 3u * 16u * 200u);
    // Every line must start with the scope, so no fragment of another line survives on its own.
    for (const std::string &line : lines) EXPECT_EQ(line.rfind(scope, 0), 0u) << line;
}

TEST_F(GemxapisTracerTest, AProcessThatEndsAbruptlyLosesNoLine) {
    TempDir dir("gemxtrace");
    // The crash scenario ends with status 7. Both lines written before it must still be in the
    // log.
    int pid = run_scenario("crash", dir.path().c_str(), 7);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(split_lines(kestrin_test::read_file(log_of(dir, pid))),
              (std::vector<std::string>{
                  "gemx_pkl_service::gemx_pkl_svc_win32::main::Entering",
                  "gemx_pkl_service::gemx_pkl_svc_win32::main::Initializing the helper process for : pikal"}));
}

// One silent case: the driver scenario to run, whether the variable names the directory at start,
// and whether the directory is passed to the driver as its extra argument.
struct SilentCase {
    const char *name;
    const char *scenario;
    bool variable_names_dir;  // else the variable stays unset
    bool pass_dir_to_driver;
};

// Prints only the case name in gtest messages.
void PrintTo(const SilentCase &c, std::ostream *os) { *os << c.name; }

class GemxapisTracerSilentTest : public GemxapisTracerTest, public ::testing::WithParamInterface<SilentCase> {};

TEST_P(GemxapisTracerSilentTest, WritesNoFile) {
    const SilentCase &c = GetParam();
    TempDir dir("gemxtrace");
    int pid = run_scenario(c.scenario, c.variable_names_dir ? dir.path().c_str() : nullptr, 0,
                           c.pass_dir_to_driver ? dir.path() : "");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(files_in(dir).empty());
}

// Three silent cases: no variable at all; the variable set only after tracing began (the directory
// reaches the driver as an argument); the tracer closed before its first trace.
INSTANTIATE_TEST_SUITE_P(Cases, GemxapisTracerSilentTest,
                         ::testing::Values(SilentCase{"variable_unset", "basic", false, false},
                                           SilentCase{"variable_set_after_first_trace", "late", false, true},
                                           SilentCase{"closed_before_first_trace", "close-first", true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GemxapisTracerTest, AVariableNamingNoDirectoryWritesNothing) {
    TempDir dir("gemxtrace");
    // A path under the directory that does not yet exist.
    std::string missing = dir.file("not_there");
    int pid = run_scenario("basic", missing.c_str());
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(files_in(dir).empty());
    // A plain file is no directory either.
    ASSERT_TRUE(kestrin_test::write_file(missing, "x"));
    pid = run_scenario("basic", missing.c_str());
    ASSERT_GT(pid, 0);
    // The plain file the test wrote is the only entry, so no log was written beside it.
    EXPECT_EQ(files_in(dir), std::vector<std::string>{"not_there"});
}

}  // namespace
