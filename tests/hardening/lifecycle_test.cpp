// The service over a long life, end to end with the gemx client, the real
// bridge, service and helper in a product tree of the test's own: its
// socket or private folder removed under it, a new program put in place of
// the running one, the installation removed, a temporary directory too deep
// for a socket, and many first calls at once. Each ends with exactly one service, named by the pid
// file, or none.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "files.h"
#include "gemx_protocol.h"
#include "gemx_tree.h"
#include "processes.h"
#include "service_runner.h"
#include "test_common.h"
#include "test_process.h"
#include "user_pipe.h"

namespace fs = std::filesystem;

namespace {

using kestrin_test::RunResult;
using kestrin_test::TempDir;
using service_test::kLaunchLine;

// A request of operation 0 with an empty client cwd.
std::string noop_request() {
    return std::string(request_start_tag) + op_id_start_tag + "0" + op_id_end_tag + args_start_tag + args_end_tag +
           cwd_start_tag + cwd_end_tag + request_end_tag;
}

// Sends operation 0 over a connection already open and returns the
// answer, "" when the exchange fails.
std::string ask_noop(platform::PipeClient &connection) {
    const std::string request = noop_request();
    std::size_t written = 0;
    char answer[64] = {0};
    std::size_t got = 0;
    if (!connection.write(request.data(), request.size(), &written).ok() ||
        !connection.read(answer, sizeof answer - 1, &got).ok()) {
        return std::string();
    }
    return std::string(answer, got);
}

class Lifecycle : public service_test::GemxTree {};

// ---- the endpoint removed under a running service (socket files only) --------

struct Removal {
    const char *name;
    void (*remove)(const service_test::ServiceEnvironment &env);
    std::vector<std::string> logged;  // what the services' log then tells (one of them)
};

void PrintTo(const Removal &r, std::ostream *os) { *os << r.name; }

class LifecycleRemoval : public Lifecycle, public ::testing::WithParamInterface<Removal> {};

// The next call succeeds (the service makes its socket again within a
// second, and the bridge's pause ends when it is there); afterwards one
// service runs, named by the pid file, and answers without a launch.
TEST_P(LifecycleRemoval, NextCallSucceedsAndOneServiceRemains) {
    if (!kestrin_test::kPipeIsSocketFile) GTEST_SKIP() << "a named pipe cannot vanish under its server";
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int first = pid_in_file();
    ASSERT_GT(first, 0);

    GetParam().remove(env_);
    const RunResult next = gemx({"noop"});
    EXPECT_EQ(next.exit_code, 0) << next.err;

    EXPECT_TRUE(one_service_named_by_the_pid_file());
    TempDir trace("trace");
    EXPECT_EQ(gemx({"noop"}, trace.path()).exit_code, 0);
    const std::vector<std::string> lines = service_test::read_lines(
        (fs::path(trace.path()) / fs::directory_iterator(trace.path())->path().filename()).string());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), kLaunchLine), 0) << "the warm call launched a service";
    EXPECT_TRUE(service_log_has_one_of(GetParam().logged)) << GetParam().logged[0];
    // The state file is the serving service's, not that of a service that
    // started and gave up on the way.
    const RunResult status = gemx({"status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_NE(status.out.find("\n  helper: pid "), std::string::npos) << status.out;
}

INSTANTIATE_TEST_SUITE_P(
    What, LifecycleRemoval,
    ::testing::Values(Removal{"socket",
                              [](const service_test::ServiceEnvironment &env) { fs::remove(env.socket_file()); },
                              {" made again"}},
                      Removal{"private_folder",
                              [](const service_test::ServiceEnvironment &env) { fs::remove_all(env.user_tmpdir()); },
                              // The watch makes the socket again, unless the call's new
                              // service has made it first: the old one then gives way.
                              {" made again", "; giving way"}},
                      Removal{"pid_file",
                              [](const service_test::ServiceEnvironment &env) { fs::remove(env.pid_file()); },
                              // The call goes to the live service, whose watch puts the pid
                              // file back.
                              {"pid file named 0; written again"}}),
    [](const ::testing::TestParamInfo<Removal> &info) { return std::string(info.param.name); });

// The whole temporary directory removed for good (the private folder's
// parent): the service cannot make its socket again and nobody could reach
// it, so it ends within seconds instead of running on; once the directory
// is back, a call starts a service that serves alone.
TEST_F(Lifecycle, AServiceWhoseTemporaryDirectoryHasGoneEnds) {
    if (!kestrin_test::kPipeIsSocketFile) GTEST_SKIP() << "a named pipe cannot vanish under its server";
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    ASSERT_GT(pid_in_file(), 0);
    const fs::path tmpdir = fs::path(env_.user_tmpdir()).parent_path();
    std::error_code ec;
    fs::remove_all(tmpdir, ec);
    ASSERT_FALSE(ec) << ec.message();
    // Its helper ends with it.
    EXPECT_TRUE(
        kestrin_test::wait_until([&] { return kestrin_test::processes_running_from(tree_.root()).empty(); }, 30000))
        << "the service or its helper runs on where nobody can reach it";
    // The call's working folder lay there too.
    fs::create_directories(work_.path(), ec);
    ASSERT_FALSE(ec) << ec.message();
    const RunResult next = gemx({"noop"});
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_TRUE(one_service_named_by_the_pid_file());
}

// ---- upgrade in place ------------------------------------------------------------

// How an installer puts a new program file in place of the running one.
enum class Replacement {
    rename_over,   // the new file renamed over the old one (where the system lets it)
    rename_aside,  // the old file renamed aside, then the new one put at its path
};

void PrintTo(Replacement r, std::ostream *os) { *os << (r == Replacement::rename_over ? "over" : "aside"); }

class LifecycleUpgrade : public Lifecycle, public ::testing::WithParamInterface<Replacement> {};

// A new copy of the program put in place of the running one, whichever
// way: a call in flight on the old service is answered right, ten calls in
// a row all succeed without a launch (the old service, which started from
// the program's path, still counts as this installation's while it hands
// over), at most one new service starts, and in the end the new program
// serves alone, named by the pid file, and gemx status names it.
TEST_P(LifecycleUpgrade, NewProgramTakesOver) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int old_service = pid_in_file();
    ASSERT_GT(old_service, 0);
    platform::FileIdentity old_file;
    ASSERT_TRUE(platform::file_identity(tree_.service_program(), &old_file).ok());

    // A client of the old service that has connected but not yet asked.
    platform::PipeClient in_flight = kestrin_test::user_pipe_client(env_.pipe_name());
    ASSERT_TRUE(in_flight.wait(10000).ok() && in_flight.open().ok());
    int serving = 0;
    ASSERT_TRUE(in_flight.peer_pid(&serving).ok());
    EXPECT_EQ(serving, old_service);

    // As an installer puts a new program in place: renamed over the old
    // file (where a running program's file cannot be replaced, Windows, the
    // old one is renamed aside first all the same), or the old file
    // renamed aside before the new one is put at its path.
    const std::string fresh = tree_.service_program() + ".new";
    fs::copy_file(tree_.service_program(), fresh);
    std::error_code replaced;
    if (GetParam() == Replacement::rename_over) fs::rename(fresh, tree_.service_program(), replaced);
    if (GetParam() == Replacement::rename_aside || replaced) {
        fs::rename(tree_.service_program(), tree_.service_program() + ".old");
        fs::rename(fresh, tree_.service_program());
    }
    platform::FileIdentity new_file;
    ASSERT_TRUE(platform::file_identity(tree_.service_program(), &new_file).ok());
    ASSERT_FALSE(new_file == old_file);

    TempDir trace("trace");
    for (int i = 0; i < 10; ++i) {
        const RunResult run = gemx({"noop"}, trace.path());
        EXPECT_EQ(run.exit_code, 0) << "call " << i << ": " << run.err;
    }
    for (const auto &log : fs::directory_iterator(trace.path())) {
        const std::vector<std::string> lines = service_test::read_lines(log.path().string());
        EXPECT_EQ(std::count(lines.begin(), lines.end(), kLaunchLine), 0) << "a call launched a service";
    }

    // The old service gives way only once its call in flight is done.
    EXPECT_TRUE(kestrin_test::wait_until([&] { return pid_in_file() != old_service; }, 30000));
    EXPECT_TRUE(kestrin_test::process_running(old_service));
    EXPECT_EQ(ask_noop(in_flight), std::string(response_start_tag) + "0" + response_end_tag);

    EXPECT_TRUE(kestrin_test::wait_until([&] { return !kestrin_test::process_running(old_service); }, 30000));
    ASSERT_TRUE(one_service_named_by_the_pid_file());
    const int new_service = services()[0];
    EXPECT_NE(new_service, old_service);
    platform::FileIdentity running;
    if (platform::process_image_identity(new_service, &running).ok()) {
        EXPECT_TRUE(running == new_file) << "the new service does not run the new program";
    }
    EXPECT_EQ(services_started(), 2u) << "more than one new service started";
    EXPECT_EQ(gemx({"noop"}).exit_code, 0);

    // The log tells the hand-over from both sides. Where one server holds
    // an address at a time (a socket file), the new program takes it over;
    // elsewhere it serves beside the old one, which finds the pid file
    // naming it.
    const std::string old_tag = "[" + std::to_string(old_service) + "] ";
    EXPECT_TRUE(
        service_log_has(old_tag + "program file " + tree_.service_program() + " replaced; starting the new program"));
    if (kestrin_test::kPipeIsSocketFile) {
        EXPECT_TRUE(service_log_has(
            "[" + std::to_string(new_service) + "] taking the pipe over from service " + std::to_string(old_service)));
    }
    EXPECT_TRUE(service_log_has(old_tag + "the pipe is held by service " + std::to_string(new_service) +
                                " (this installation's program); giving way"));
    EXPECT_TRUE(service_log_has(old_tag + "service ended"));
    const RunResult status = gemx({"status"});
    EXPECT_EQ(status.exit_code, 0);
    EXPECT_NE(status.out.find("is running: pid " + std::to_string(new_service) + ","), std::string::npos) << status.out;
    EXPECT_NE(status.out.find(", the installed program"), std::string::npos) << status.out;
}

INSTANTIATE_TEST_SUITE_P(Ways, LifecycleUpgrade, ::testing::Values(Replacement::rename_over, Replacement::rename_aside),
                         [](const ::testing::TestParamInfo<Replacement> &info) {
                             return std::string(info.param == Replacement::rename_over ? "over" : "aside");
                         });

// The new program asked to stop right after it took over, before the old
// service, still finishing a call, has given way: the old one ends too
// once its call is answered, rather than come back in the new one's place,
// and no service is left.
TEST_F(Lifecycle, AStopDuringAHandOverLeavesNoService) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int old_service = pid_in_file();
    ASSERT_GT(old_service, 0);
    platform::PipeClient in_flight = kestrin_test::user_pipe_client(env_.pipe_name());
    ASSERT_TRUE(in_flight.wait(10000).ok() && in_flight.open().ok());

    const std::string fresh = tree_.service_program() + ".new";
    fs::copy_file(tree_.service_program(), fresh);
    fs::rename(tree_.service_program(), tree_.service_program() + ".old");
    fs::rename(fresh, tree_.service_program());
    ASSERT_TRUE(kestrin_test::wait_until(
        [&] {
            const int named = pid_in_file();
            return named > 0 && named != old_service;
        },
        30000));
    const RunResult stop = gemx({"stop"});
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    EXPECT_EQ(ask_noop(in_flight), std::string(response_start_tag) + "0" + response_end_tag);
    // The old service runs a file renamed aside: it is looked for by its id.
    EXPECT_TRUE(kestrin_test::wait_until(
        [&] { return !kestrin_test::process_running(old_service) && services().empty(); }, 30000))
        << "a service is left running after the stop";
}

// ---- the installation removed ---------------------------------------------------

// The tree deleted under a running service with a call in flight, as
// removing a package or rm -rf does: the call is answered, then the
// service shuts its helper down and ends by itself, saying why, and
// nothing of the tree is left running.
TEST_F(Lifecycle, TreeRemovedUnderARunningServiceEndsItAfterItsCalls) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int service = pid_in_file();
    ASSERT_GT(service, 0);
    const std::vector<int> helpers = kestrin_test::child_processes(service, "gemx_helper");
    platform::PipeClient in_flight = kestrin_test::user_pipe_client(env_.pipe_name());
    ASSERT_TRUE(in_flight.wait(10000).ok() && in_flight.open().ok());

    std::error_code removed;
    fs::remove_all(tree_.root(), removed);
    if (removed) GTEST_SKIP() << "a running program's files cannot be removed here: " << removed.message();
    ASSERT_EQ(helpers.size(), 1u);

    const auto ending = [&] {
        for (const std::string &line : service_trace(service)) {
            if (line.find("program file ") != std::string::npos && line.find(" removed; ending") != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    ASSERT_TRUE(kestrin_test::wait_until(ending, 30000)) << "the service did not notice its removal";
    EXPECT_TRUE(kestrin_test::process_running(service)) << "the service did not wait for its call in flight";
    EXPECT_EQ(ask_noop(in_flight), std::string(response_start_tag) + "0" + response_end_tag);

    EXPECT_TRUE(kestrin_test::wait_until(
        [&] { return !kestrin_test::process_running(service) && !kestrin_test::process_running(helpers[0]); }, 30000));
    EXPECT_TRUE(kestrin_test::processes_running_from(tree_.root()).empty());
    EXPECT_TRUE(service_log_has(
        "[" + std::to_string(service) + "] program file " + tree_.service_program() + " removed; ending"));
}

// The program file away for a moment and back, as an upgrade that renames
// the old file aside before it puts a new one in place: not a removal. The
// service goes on serving.
TEST_F(Lifecycle, ProgramFileAwayForAMomentIsNotARemoval) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int service = pid_in_file();
    ASSERT_GT(service, 0);
    const std::string aside = tree_.service_program() + ".aside";
    std::error_code moved;
    fs::rename(tree_.service_program(), aside, moved);
    if (moved) GTEST_SKIP() << "a running program's file cannot be moved here: " << moved.message();
    // Two looks of the watch find the path empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(2000));
    fs::rename(aside, tree_.service_program());

    const RunResult run = gemx({"noop"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    EXPECT_TRUE(kestrin_test::process_running(service));
    EXPECT_EQ(services(), std::vector<int>{service});
    for (const std::string &line : service_trace(service)) {
        EXPECT_EQ(line.find("removed; ending"), std::string::npos) << line;
    }
}

// ---- a temporary directory too deep for a socket --------------------------------

// The call fails at once, its trace saying why, and starts nothing.
TEST_F(Lifecycle, SocketPathTooLongFailsAtOnceAndStartsNothing) {
    if (!kestrin_test::kPipeIsSocketFile) GTEST_SKIP() << "the pipe name does not depend on the temporary directory";
    TempDir base("deep");
    TempDir trace("trace");
    const std::string deep = base.path() + kestrin_test::separator() + std::string(110, 'd');
    fs::create_directories(deep);
    kestrin_test::ScopedTempDirEnv deep_env(deep);
    const RunResult run = gemx({"noop"}, trace.path());
    EXPECT_EQ(run.exit_code, 1);
    bool said_why = false;
    for (const auto &log : fs::directory_iterator(trace.path())) {
        for (const std::string &line : service_test::read_lines(log.path().string())) {
            if (line.find("path too long: socket path of ") != std::string::npos &&
                line.find(" bytes, at most ") != std::string::npos) {
                said_why = true;
            }
        }
    }
    EXPECT_TRUE(said_why) << "the bridge's trace does not say the socket path is too long: " << run.err;
    EXPECT_TRUE(services().empty());
}

// ---- many first calls at once ----------------------------------------------------

// 32 calls with no service running: every one succeeds, one of them starts
// the service (the others wait for that start), and it remains, named by
// the pid file.
TEST_F(Lifecycle, ManyFirstCallsAtOnceLeaveOneService) {
    constexpr int kCalls = 32;
    std::vector<std::unique_ptr<kestrin_test::Process>> calls;
    for (int i = 0; i < kCalls; ++i) {
        calls.push_back(kestrin_test::start_process(tree_.client_program(), {"noop"}, work_.path()));
        ASSERT_NE(calls.back(), nullptr);
    }
    int failed = 0;
    for (auto &call : calls) {
        int status = -1;
        EXPECT_TRUE(call->wait_exit(180000, &status));
        EXPECT_EQ(status, 0);
        failed += status != 0;
    }
    // A call that failed says why in the services' log.
    if (failed > 0) {
        for (const std::string &line : service_log()) ADD_FAILURE() << "service log: " << line;
    }
    EXPECT_TRUE(one_service_named_by_the_pid_file());
    EXPECT_EQ(services_started(), 1u);
    EXPECT_EQ(gemx({"noop"}).exit_code, 0);
}

}  // namespace
