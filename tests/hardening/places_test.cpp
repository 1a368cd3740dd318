// A service is this place's only when it serves this place's pipe, end to
// end with the gemx client in product trees of the test's own: a pid file
// naming another temporary folder's service, a release switched in by a
// symbolic link, two installations of one user, and the state file
// removed under a running service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files.h"
#include "gemx_tree.h"
#include "processes.h"
#include "service_runner.h"
#include "test_common.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace {

using kestrin_test::RunResult;
using kestrin_test::TempDir;
using service_test::kLaunchLine;

class Places : public service_test::GemxTree {
protected:
    // Runs the gemx client at client (another tree's, say) in the work
    // folder, tracing into trace_dir when given.
    RunResult gemx_of(const std::string &client, const std::vector<std::string> &args,
                      const std::string &trace_dir = std::string()) {
        kestrin_test::ScopedEnv trace("KESTRIN_GEMXBRIDGE_TRACE_DIR", trace_dir.empty() ? nullptr : trace_dir.c_str());
        return kestrin_test::run_program(client, args, work_.path(), 180000);
    }

    // The services running from a tree's root.
    static std::vector<int> services_of(const std::string &root) {
        std::vector<int> found;
        for (int pid : kestrin_test::processes_running_from(root)) {
            std::string path;
            if (platform::process_image_path(pid, &path).ok() &&
                fs::path(path).filename().string().rfind("gemx_pkl_service", 0) == 0) {
                found.push_back(pid);
            }
        }
        return found;
    }

    // How many lines of the bridge traces in dir hold text.
    static long traced(const std::string &dir, const std::string &text) {
        long found = 0;
        for (const auto &log : fs::directory_iterator(dir)) {
            for (const std::string &line : service_test::read_lines(log.path().string())) {
                if (line.find(text) != std::string::npos) ++found;
            }
        }
        return found;
    }

    // How many of the bridge traces in dir launched a service.
    static long launches_traced(const std::string &dir) {
        long launches = 0;
        for (const auto &log : fs::directory_iterator(dir)) {
            const std::vector<std::string> lines = service_test::read_lines(log.path().string());
            launches += std::count(lines.begin(), lines.end(), kLaunchLine);
        }
        return launches;
    }

    // Puts a copy of the tree's service program in place of its own (a
    // hard link to the build's file otherwise, which every other test's
    // tree also links to), so that it is a file of its own, put in place
    // later than the file at after when given: born and written later.
    // The system stamps files by a clock that ticks every few
    // milliseconds: the copy is made again until its stamps are later.
    static void fresh_service_program(const service_test::ProductTree &tree, const std::string &after = "") {
        const std::string program = tree.service_program();
        const std::string copy = program + ".copy";
        platform::FileTimes theirs;
        if (!after.empty()) {
            ASSERT_TRUE(platform::file_times(after, &theirs).ok());
        }
        for (;;) {
            std::error_code ec;
            fs::copy_file(program, copy, fs::copy_options::overwrite_existing, ec);
            ASSERT_FALSE(ec) << ec.message();
            fs::rename(copy, program, ec);
            ASSERT_FALSE(ec) << ec.message();
            platform::FileTimes mine;
            ASSERT_TRUE(platform::file_times(program, &mine).ok());
            if ((mine.born == 0 || mine.born > theirs.born) && mine.modified > theirs.modified) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// The pid file of this temporary folder names the live service of another
// (a stale file whose number another folder's service now has): calls
// here start this place's own service and answer, status reports this
// place's service or none, and stop ends this place's alone.
TEST_F(Places, APidFileNamingAnotherFoldersServiceIsStale) {
    if (!kestrin_test::kPipeIsSocketFile) {
        GTEST_SKIP() << "the pipe is one per login here: every temporary folder's calls reach one service";
    }
    int theirs = 0;
    {
        // Not below this test's folder, whose socket path it would make
        // too long.
        const service_test::ServiceEnvironment other("/tmp");
        ASSERT_EQ(gemx({"noop"}).exit_code, 0);
        theirs = std::atoi(kestrin_test::read_file(other.pid_file()).c_str());
    }
    ASSERT_GT(theirs, 0);
    ASSERT_TRUE(kestrin_test::write_file(env_.pid_file(), std::to_string(theirs)));

    RunResult status = gemx({"status"});
    EXPECT_EQ(status.exit_code, 3) << status.out;
    RunResult stop = gemx({"stop"});
    EXPECT_NE(stop.out.find("not running"), std::string::npos) << stop.out;
    EXPECT_TRUE(kestrin_test::process_running(theirs)) << "stop ended another folder's service";

    TempDir trace("trace");
    for (int i = 0; i < 5; ++i) {
        const RunResult run = gemx({"noop"}, trace.path());
        EXPECT_EQ(run.exit_code, 0) << "call " << i << ": " << run.err;
    }
    EXPECT_EQ(launches_traced(trace.path()), 1) << "one launch, by the first call";
    const int ours = pid_in_file();
    EXPECT_GT(ours, 0);
    EXPECT_NE(ours, theirs);
    status = gemx({"status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_NE(status.out.find("is running: pid " + std::to_string(ours) + ","), std::string::npos) << status.out;
    stop = gemx({"stop"});
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    EXPECT_TRUE(kestrin_test::wait_until([&] { return !kestrin_test::process_running(ours); }, 30000));
    EXPECT_TRUE(kestrin_test::process_running(theirs)) << "stop ended another folder's service";
}

// A release switched in by a symbolic link (current -> a, then current ->
// b), calls made through the link: the first call after the switch starts
// b's service, which takes the pipe over from a's; a's finishes and ends;
// every call answers, and only that one launches.
TEST_F(Places, AReleaseSwitchedInByALinkTakesOver) {
    if (!kestrin_test::kPipeIsSocketFile) GTEST_SKIP() << "releases switched by a directory link are a POSIX habit";
    fresh_service_program(tree_);
    service_test::ProductTree release_b(true, true);
    fresh_service_program(release_b, tree_.service_program());
    TempDir links("links");
    const std::string current = links.file("current");
    ASSERT_TRUE(kestrin_test::make_directory_link(tree_.root(), current));
    const std::string client = current + "/bin/gemx";
    ASSERT_EQ(gemx_of(client, {"noop"}).exit_code, 0);
    const std::vector<int> first = services_of(tree_.root());
    ASSERT_EQ(first.size(), 1U);

    // The switch, as deployments make it: a new link renamed over the old.
    ASSERT_TRUE(kestrin_test::make_directory_link(release_b.root(), links.file("next")));
    fs::rename(links.file("next"), current);

    TempDir trace("trace");
    for (int i = 0; i < 10; ++i) {
        const RunResult run = gemx_of(client, {"noop"}, trace.path());
        EXPECT_EQ(run.exit_code, 0) << "call " << i << ": " << run.err;
    }
    EXPECT_EQ(launches_traced(trace.path()), 1) << "one launch, by the first call after the switch";
    EXPECT_TRUE(kestrin_test::wait_until([&] { return services_of(tree_.root()).empty(); }, 30000))
        << "the old release's service still runs";
    ASSERT_EQ(services_of(release_b.root()).size(), 1U);
    EXPECT_EQ(services_of(release_b.root())[0], pid_in_file());
    const RunResult status = gemx_of(client, {"status"});
    EXPECT_NE(status.out.find(", the installed program"), std::string::npos) << status.out;
    for (int pid : services_of(release_b.root())) kestrin_test::stop_process(pid);
}

// Two installations of one user, calls alternating between them: one
// service serves both (the installation put in place last), every call
// answers, none launches once it runs; each installation's stop ends only
// its own service.
TEST_F(Places, TwoInstallationsShareOneService) {
    fresh_service_program(tree_);
    service_test::ProductTree second(true, true);
    fresh_service_program(second, tree_.service_program());
    const std::string first_client = tree_.client_program();
    const std::string second_client = second.client_program();
    ASSERT_EQ(gemx_of(first_client, {"noop"}).exit_code, 0);
    ASSERT_EQ(gemx_of(second_client, {"noop"}).exit_code, 0);
    // The second was put in place last: its service serves, the first's
    // gives way.
    EXPECT_TRUE(kestrin_test::wait_until([&] { return services_of(tree_.root()).empty(); }, 30000));
    ASSERT_EQ(services_of(second.root()).size(), 1U);
    const int serving = services_of(second.root())[0];

    TempDir trace("trace");
    for (int i = 0; i < 12; ++i) {
        const RunResult run = gemx_of(i % 2 == 0 ? first_client : second_client, {"noop"}, trace.path());
        EXPECT_EQ(run.exit_code, 0) << "call " << i << ": " << run.err;
    }
    EXPECT_EQ(launches_traced(trace.path()), 0);
    EXPECT_TRUE(services_of(tree_.root()).empty());
    EXPECT_EQ(services_of(second.root()), std::vector<int>{serving});

    const RunResult status = gemx_of(first_client, {"status"});
    EXPECT_NE(status.out.find("another installation's program"), std::string::npos) << status.out;
    const RunResult stop = gemx_of(first_client, {"stop"});
    EXPECT_NE(stop.out.find("not running"), std::string::npos) << stop.out;
    EXPECT_TRUE(kestrin_test::process_running(serving)) << "one installation's stop ended the other's service";
    EXPECT_EQ(gemx_of(second_client, {"stop"}).exit_code, 0);
    EXPECT_TRUE(kestrin_test::wait_until([&] { return !kestrin_test::process_running(serving); }, 30000));
}

// The state file removed under a running service, as an age-based cleaner
// of temporary files does: the service writes it again, and status tells
// what it holds.
TEST_F(Places, TheStateFileIsMadeAgain) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const std::string state = env_.user_tmpdir() + kestrin_test::separator() + "gemx_pkl_service.state";
    ASSERT_TRUE(fs::exists(state));
    fs::remove(state);
    EXPECT_TRUE(kestrin_test::wait_until([&] { return fs::exists(state); }, 30000));
    EXPECT_TRUE(service_log_has("state file made again"));
    const RunResult status = gemx({"status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_NE(status.out.find("  helper: pid "), std::string::npos) << status.out;
}

// The pid file holds garbage while the service's program is away for a
// moment (an upgrade between its two renames): the live service serves
// the pipe, and calls go to it without a launch (which could only fail:
// there is no program to start).
TEST_F(Places, ALiveServiceServesWhileThePidFileIsGarbageAndTheProgramAway) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int serving = pid_in_file();
    ASSERT_GT(serving, 0);
    const std::string program = tree_.service_program();
    std::error_code ec;
    fs::rename(program, program + ".aside", ec);
    ASSERT_FALSE(ec) << ec.message();
    TempDir trace("trace");
    // The service's watch writes the pid file again within a second, and
    // ends the service once its program has been away for three looks:
    // each call finds garbage written just before it.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(kestrin_test::write_file(env_.pid_file(), "garbage"));
        const RunResult run = gemx({"noop"}, trace.path());
        EXPECT_EQ(run.exit_code, 0) << "call " << i << ": " << run.err;
    }
    fs::rename(program + ".aside", program, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(launches_traced(trace.path()), 0);
    EXPECT_GE(traced(trace.path(), "init_gemx_service::service " + std::to_string(serving) + " serves the pipe"), 1);
    EXPECT_EQ(services(), std::vector<int>{serving});
}

// Two installations, the second put in place later: a change of the older
// program's mode or owner, or a new hard link to it, does not make it the
// later one. The newer service keeps serving both, and no call launches.
TEST_F(Places, TheNewerKeepsServingWhenTheOlderProgramsMetadataChanges) {
    fresh_service_program(tree_);
    service_test::ProductTree second(true, true);
    fresh_service_program(second, tree_.service_program());
    ASSERT_EQ(gemx_of(tree_.client_program(), {"noop"}).exit_code, 0);
    ASSERT_EQ(gemx_of(second.client_program(), {"noop"}).exit_code, 0);
    EXPECT_TRUE(kestrin_test::wait_until([&] { return services_of(tree_.root()).empty(); }, 30000));
    ASSERT_EQ(services_of(second.root()).size(), 1U);
    const int serving = services_of(second.root())[0];

    const std::string older = tree_.service_program();
    std::error_code ec;
    fs::permissions(older, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, ec);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_TRUE(kestrin_test::change_owner_to_self(older));
    fs::create_hard_link(older, work_.file("a_link_to_the_older_program"), ec);
    if (ec) GTEST_LOG_(INFO) << "no hard link here: " << ec.message();

    TempDir trace("trace");
    for (int i = 0; i < 6; ++i) {
        const RunResult run =
            gemx_of(i % 2 == 0 ? tree_.client_program() : second.client_program(), {"noop"}, trace.path());
        EXPECT_EQ(run.exit_code, 0) << "call " << i << ": " << run.err;
    }
    EXPECT_EQ(launches_traced(trace.path()), 0);
    EXPECT_TRUE(services_of(tree_.root()).empty());
    EXPECT_EQ(services_of(second.root()), std::vector<int>{serving});
    EXPECT_EQ(gemx_of(second.client_program(), {"stop"}).exit_code, 0);
}

// gemx prints what it reads of files and processes by the log's rule: a
// service of another installation whose folder's name holds control bytes
// is named by stop and status with them written as \xNN.
TEST_F(Places, StopAndStatusPrintAnotherInstallationsPathByTheLogsRule) {
    if (!kestrin_test::kPipeIsSocketFile)
        GTEST_SKIP() << "control bytes in a Unix file name reach Windows programs changed";
    fresh_service_program(tree_);
    service_test::ProductTree made(true, true);
    const std::string odd = work_.file("odd\x1b[31m\x07tree");
    std::error_code ec;
    fs::copy(made.root(), odd, fs::copy_options::recursive, ec);
    ASSERT_FALSE(ec) << ec.message();
    const std::string odd_client = odd + "/bin/gemx";
    ASSERT_EQ(gemx_of(odd_client, {"noop"}).exit_code, 0);
    const RunResult stop = gemx({"stop"});
    const RunResult status = gemx({"status"});
    for (const RunResult *run : {&stop, &status}) {
        EXPECT_EQ(run->out.find('\x1b'), std::string::npos) << run->out;
        EXPECT_EQ(run->out.find('\x07'), std::string::npos) << run->out;
        EXPECT_NE(run->out.find("odd\\x1B[31m\\x07tree"), std::string::npos) << run->out;
    }
    EXPECT_NE(stop.out.find("is left alone"), std::string::npos) << stop.out;
    EXPECT_EQ(gemx_of(odd_client, {"stop"}).exit_code, 0);
    for (int pid : kestrin_test::processes_running_from(odd)) kestrin_test::stop_process(pid);
}

}  // namespace
