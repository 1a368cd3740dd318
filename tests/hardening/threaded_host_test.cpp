// The bridge in a host that calls it from many threads at once, end to end
// with the real service in a product tree of the test's own: every call
// answers, cold and warm, one service starts, the trace keeps the first
// call alone. Under ThreadSanitizer and AddressSanitizer any report ends
// the host. And the service keeps no directory of its starter's.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "gemx_tree.h"
#include "processes.h"
#include "service_runner.h"
#include "test_common.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace {

using kestrin_test::RunResult;
using kestrin_test::TempDir;

class ThreadedHost : public service_test::GemxTree {
protected:
    void SetUp() override {
        service_test::GemxTree::SetUp();
        const std::string from = kestrin_test::program_path("threaded_host");
        host_ = (fs::path(tree_.client_program()).parent_path() / fs::path(from).filename()).string();
        std::error_code ec;
        fs::copy_file(from, host_, ec);
        ASSERT_FALSE(ec) << ec.message();
    }

    // Runs the host in the work folder; its output's line ends are
    // made LF (a Windows host writes CRLF).
    RunResult host(const std::vector<std::string> &args, const std::string &trace_dir = std::string()) {
        kestrin_test::ScopedEnv trace("KESTRIN_GEMXBRIDGE_TRACE_DIR", trace_dir.empty() ? nullptr : trace_dir.c_str());
        RunResult run = kestrin_test::run_program(host_, args, work_.path(), 300000);
        run.out.erase(std::remove(run.out.begin(), run.out.end(), '\r'), run.out.end());
        return run;
    }

    std::string host_;
};

// 16 threads, 25 calls each: the first wave finds no service and starts
// one between them; every call answers 0; the trace holds the first
// call's scopes alone; and one service runs, named by the pid file.
TEST_F(ThreadedHost, SixteenThreadsCallAtOnceColdAndWarm) {
    TempDir trace("trace");
    const RunResult cold = host({"16", "25"}, trace.path());
    ASSERT_TRUE(cold.finished) << "the host hung";
    EXPECT_EQ(cold.exit_code, 0) << cold.out << cold.err;
    EXPECT_NE(cold.out.find("answered=400\n"), std::string::npos) << cold.out;
    EXPECT_TRUE(one_service_named_by_the_pid_file());
    EXPECT_EQ(services_started(), 1U);

    std::vector<std::string> lines;
    for (const auto &log : fs::directory_iterator(trace.path())) {
        for (std::string line : service_test::read_lines(log.path().string())) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "gemxbridge::gemxbridge::invoke_gemx_ui::Entering"), 1)
        << "the trace holds more than the first call";

    const RunResult warm = host({"16", "25"});
    ASSERT_TRUE(warm.finished) << "the host hung";
    EXPECT_EQ(warm.exit_code, 0) << warm.out << warm.err;
    EXPECT_NE(warm.out.find("answered=400\n"), std::string::npos) << warm.out;
    EXPECT_EQ(services_started(), 1U);
}

// Failing calls on many threads: each thread reads the reason of its own
// last call, and a thread whose calls succeed reads none.
TEST_F(ThreadedHost, EachThreadReadsItsOwnReason) {
    fs::rename(tree_.service_program(), tree_.service_program() + ".aside");
    const RunResult run = host({"8", "3"});
    ASSERT_TRUE(run.finished) << "the host hung";
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find("failed=24\n"), std::string::npos) << run.out;
    const std::string reason = "reason=the service program cannot be run: ";
    std::size_t found = 0;
    for (std::size_t at = run.out.find(reason); at != std::string::npos; at = run.out.find(reason, at + 1)) ++found;
    EXPECT_EQ(found, 24U) << run.out;
    fs::rename(tree_.service_program() + ".aside", tree_.service_program());
}

// A cold call from a folder of the user's: while the service runs, that
// folder can be renamed and removed (Windows refuses both for a folder
// that a running process has as its directory), and the service still
// answers.
TEST_F(ThreadedHost, TheFirstCallersFolderCanBeRenamedAndRemovedWhileTheServiceRuns) {
    TempDir parent("starter");
    const fs::path folder = fs::path(parent.path()) / "project";
    const fs::path moved = fs::path(parent.path()) / "project-renamed";
    fs::create_directory(folder);
    const RunResult run = kestrin_test::run_program(tree_.client_program(), {"noop"}, folder.string(), 180000);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    const int service = pid_in_file();
    ASSERT_GT(service, 0);
    std::error_code ec;
    fs::rename(folder, moved, ec);
    EXPECT_FALSE(ec) << "the folder cannot be renamed: " << ec.message();
    fs::remove_all(ec ? folder : moved, ec);
    EXPECT_FALSE(ec) << "the folder cannot be removed: " << ec.message();
    EXPECT_TRUE(kestrin_test::process_running(service));
    EXPECT_EQ(gemx({"noop"}).exit_code, 0);
}

// Where the system shows a process's directory (Linux): the service's is
// its product directory, not the folder of the call that started it.
TEST_F(ThreadedHost, TheServiceRunsFromItsProductDirectory) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int service = pid_in_file();
    ASSERT_GT(service, 0);
    std::string cwd;
    if (!kestrin_test::process_cwd(service, &cwd)) GTEST_SKIP() << "no process's directory can be read here";
    std::error_code ec;
    EXPECT_FALSE(fs::equivalent(cwd, work_.path(), ec)) << cwd;
    EXPECT_TRUE(fs::equivalent(cwd, tree_.root(), ec)) << cwd << " is not the product directory";
}

}  // namespace
