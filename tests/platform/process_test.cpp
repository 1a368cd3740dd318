// The process layer as both systems share it: threads, the image path of
// a process and the hidden launch, observed through the probe program.
#include "processes.h"

#include "files.h"
#include "pipe_test_util.h"
#include "process_probe.h"
#include "process_test_util.h"
#include "test_common.h"
#include "test_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace {

using kestrin_test::LaunchedProbe;
using kestrin_test::TempDir;
namespace fs = std::filesystem;

// ---- start_detached_thread ------------------------------------------------

struct Handoff {
    std::mutex mutex;
    std::condition_variable changed;
    void *seen = nullptr;
    bool ran = false;
};

void record_argument(void *arg) {
    auto *handoff = static_cast<Handoff *>(arg);
    std::lock_guard<std::mutex> lock(handoff->mutex);
    handoff->seen = arg;
    handoff->ran = true;
    handoff->changed.notify_all();
}

TEST(StartDetachedThread, RunsTheFunctionWithItsArgument) {
    Handoff handoff;
    const platform::Status started = platform::start_detached_thread(record_argument, &handoff);
    ASSERT_TRUE(started.ok()) << started.message();
    std::unique_lock<std::mutex> lock(handoff.mutex);
    ASSERT_TRUE(handoff.changed.wait_for(lock, std::chrono::seconds(60), [&] { return handoff.ran; }));
    EXPECT_EQ(handoff.seen, &handoff);
}

TEST(StartDetachedThread, ManyThreadsAllRun) {
    // Detached threads release their resources themselves; starting many in
    // a row must not run out of them.
    struct Counter {
        std::mutex mutex;
        std::condition_variable changed;
        int done = 0;
    } counter;
    constexpr int kThreads = 200;
    auto bump = [](void *arg) {
        auto *c = static_cast<Counter *>(arg);
        std::lock_guard<std::mutex> lock(c->mutex);
        ++c->done;
        c->changed.notify_all();
    };
    for (int i = 0; i < kThreads; ++i) ASSERT_TRUE(platform::start_detached_thread(bump, &counter).ok()) << i;
    std::unique_lock<std::mutex> lock(counter.mutex);
    ASSERT_TRUE(counter.changed.wait_for(lock, std::chrono::seconds(60), [&] { return counter.done == kThreads; }));
}

TEST(StartDetachedThread, RefusesANullFunction) {
    EXPECT_EQ(platform::start_detached_thread(nullptr, nullptr).code(), platform::Errc::invalid);
}

// ---- process_image_path ---------------------------------------------------

std::string own_program() {
    return kestrin_test::bin_dir() + kestrin_test::separator() + "test_platform_process" + platform::kExeSuffix;
}

// The form comparable_image_path gives of path; fails the test when there
// is none.
std::string comparable(const std::string &path) {
    std::string form;
    const platform::Status status = platform::comparable_image_path(path, &form);
    EXPECT_TRUE(status.ok()) << path << ": " << status.message();
    return form;
}

TEST(ProcessImagePath, OwnProcessGivesOwnProgram) {
    std::string path;
    ASSERT_TRUE(platform::process_image_path(platform::current_pid(), &path).ok());
    EXPECT_EQ(path, comparable(own_program()));
    std::string own;
    ASSERT_TRUE(platform::own_program_path(&own).ok());
    EXPECT_EQ(own, path);
}

TEST(ProcessImagePath, AnotherRunningProcessGivesItsProgram) {
    LaunchedProbe probe(kestrin_test::probe_path(), true);
    ASSERT_TRUE(probe.launched());
    ASSERT_TRUE(probe.wait_for_report());
    std::string path;
    ASSERT_TRUE(platform::process_image_path(probe.pid(), &path).ok());
    EXPECT_EQ(path, comparable(kestrin_test::probe_path()));
}

// Ids that cannot name a process, and one whose process has ended: each
// gives its reason and no path.
TEST(ProcessImagePath, PidsThatNameNoProcessAreRejected) {
    auto run = kestrin_test::run_program(kestrin_test::probe_path(), {"exit", "0"});
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exit_code, 0);
    struct Case {
        const char *what;
        int pid;
        platform::Errc reason;
    } cases[] = {
        {"zero", 0, platform::Errc::invalid},
        {"negative", -1, platform::Errc::invalid},
        {"the smallest int", INT_MIN, platform::Errc::invalid},
        {"an ended process", run.pid, platform::Errc::not_found},
    };
    for (const auto &c : cases) {
        std::string path = "left over";
        const platform::Status status = platform::process_image_path(c.pid, &path);
        EXPECT_EQ(status.code(), c.reason) << c.what << ": " << status.message();
        EXPECT_EQ(path, "") << c.what;
    }
}

TEST(ComparableImagePath, AnEmptyPathIsInvalid) {
    std::string form = "left over";
    EXPECT_EQ(platform::comparable_image_path("", &form).code(), platform::Errc::invalid);
    EXPECT_EQ(form, "");
}

// ---- launch_hidden --------------------------------------------------------

TEST(LaunchHidden, StartsTheProgram) {
    LaunchedProbe probe(kestrin_test::probe_path(), false);
    ASSERT_TRUE(probe.launched());
    ASSERT_TRUE(probe.wait_for_report());
    EXPECT_GT(probe.pid(), 0);
    EXPECT_NE(probe.pid(), platform::current_pid());
}

TEST(LaunchHidden, ProgramsThatCannotRunAreFailures) {
    TempDir dir("launch");
    std::string garbage = dir.file(std::string("garbage") + platform::kExeSuffix);
    ASSERT_TRUE(kestrin_test::write_file(garbage, "this is not a program\n"));
    std::filesystem::permissions(garbage, std::filesystem::perms::owner_all);
    std::string unmarked = dir.file("unmarked");
    ASSERT_TRUE(kestrin_test::write_file(unmarked, "#!/bin/sh\nexit 0\n"));
    std::filesystem::permissions(unmarked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    struct Case {
        const char *what;
        std::string program;
        platform::Errc reason;
    } cases[] = {
        {"missing program", dir.file(std::string("missing") + platform::kExeSuffix), platform::Errc::not_found},
        {"missing folder", dir.file("nowhere") + kestrin_test::separator() + "prog", platform::Errc::not_found},
        {"a directory", dir.path(), platform::Errc::access_denied},
        {"empty name", "", platform::Errc::not_found},
        {"not a program", garbage, platform::Errc::system},
        // A script without the execute mark: refused for the mark where
        // there is one, else for what it holds, as the file above.
        {"not marked executable", unmarked,
         kestrin_test::kProgramsHaveAnExecuteMark ? platform::Errc::access_denied : platform::Errc::system},
    };
    for (const auto &c : cases) {
        LaunchedProbe probe(c.program, false);
        EXPECT_FALSE(probe.launched()) << c.what;
        EXPECT_EQ(probe.launch_status().code(), c.reason) << c.what << ": " << probe.launch_status().message();
    }
}

// Both launches start the program in the folder that holds it, never in
// the caller's directory, whether its path is given in full or relative to
// the caller's directory.
TEST(LaunchHidden, StartsTheProgramInItsOwnFolder) {
    const fs::path program = kestrin_test::probe_path();
    std::error_code ec;
    const fs::path relative = fs::relative(program, fs::current_path(), ec);
    ASSERT_FALSE(ec || relative.empty()) << ec.message();
    for (const fs::path &given : {program, relative}) {
        for (const bool await : {false, true}) {
            const std::string what = given.string() + (await ? ", awaited" : "");
            std::unique_ptr<LaunchedProbe> probe =
                await ? std::make_unique<LaunchedProbe>(given.string(), false, "ready", 60000)
                      : std::make_unique<LaunchedProbe>(given.string(), false);
            ASSERT_TRUE(probe->launched()) << what << ": " << probe->launch_status().message();
            ASSERT_TRUE(probe->wait_for_report()) << what;
            const auto cwd = probe->facts().find("cwd");
            ASSERT_NE(cwd, probe->facts().end()) << what;
            EXPECT_TRUE(fs::equivalent(cwd->second, program.parent_path(), ec)) << what << ": " << cwd->second;
        }
    }
}

// ---- launch_and_await_start ---------------------------------------------

// The starter learns each way a start-up can go: ready (with what was said
// before), ended with its reason and exit status, ended without a word,
// and no word at all within the wait, after which the program is ended.
TEST(LaunchAndAwaitStart, TellsHowTheStartWent) {
    using Kind = platform::StartOutcome::Kind;
    const std::string fail_said = "STATUS=cannot start: the probe was told to fail\n";
    struct Case {
        const char *start;
        bool hold;
        unsigned timeout_ms;
        Kind kind;
        std::string said;
        std::string how_ended;
    } cases[] = {
        {"ready", true, 60000, Kind::ready, "starting\n", ""},
        {"fail", false, 60000, Kind::ended, fail_said, kestrin_test::kStopsBySignal ? "exit status 3" : "exit code 3"},
        {"quiet:5", false, 60000, Kind::ended, "", kestrin_test::kStopsBySignal ? "exit status 5" : "exit code 5"},
        {"mute", true, 300, Kind::timed_out, "", ""},
    };
    for (const Case &c : cases) {
        LaunchedProbe probe(kestrin_test::probe_path(), c.hold, c.start, c.timeout_ms);
        ASSERT_TRUE(probe.launched()) << c.start << ": " << probe.launch_status().message();
        const platform::StartOutcome &outcome = probe.outcome();
        EXPECT_EQ(outcome.kind, c.kind) << c.start;
        EXPECT_GT(outcome.pid, 0) << c.start;
        EXPECT_EQ(outcome.said, c.said) << c.start;
        EXPECT_EQ(outcome.how_ended, c.how_ended) << c.start;
        if (c.kind == Kind::ready) {
            EXPECT_TRUE(probe.wait_for_report()) << c.start;
        }
        if (c.kind == Kind::timed_out) {
            EXPECT_TRUE(kestrin_test::wait_until([&] { return !kestrin_test::process_running(outcome.pid); }, 30000))
                << "a program silent at the deadline is left running";
        }
    }
}

// Once ready, the program keeps nothing of the channel: the variable is
// gone from its environment (its own children never see it), and the
// caller's own variable of that name neither reaches it nor changes.
TEST(LaunchAndAwaitStart, TheReadyProgramKeepsNoTraceOfTheChannel) {
    const kestrin_test::ScopedEnv callers("KESTRIN_PROBE_CHANNEL", "the caller's own");
    LaunchedProbe probe(kestrin_test::probe_path(), true, "ready", 60000);
    ASSERT_TRUE(probe.launched()) << probe.launch_status().message();
    ASSERT_EQ(probe.outcome().kind, platform::StartOutcome::Kind::ready);
    ASSERT_TRUE(probe.wait_for_report());
    EXPECT_EQ(probe.facts().at("channel_variable"), "unset");
    std::string value;
    ASSERT_TRUE(platform::get_environment("KESTRIN_PROBE_CHANNEL", &value));
    EXPECT_EQ(value, "the caller's own");
}

// A program that cannot be executed fails as the plain launch does, and
// words that a channel cannot carry are refused before anything starts.
TEST(LaunchAndAwaitStart, RefusesWhatCannotStart) {
    TempDir dir("await");
    platform::StartOutcome outcome;
    const std::string missing = dir.file(std::string("missing") + platform::kExeSuffix);
    EXPECT_EQ(platform::launch_and_await_start(missing, probe::kChannelWords, 1000, &outcome).code(),
              platform::Errc::not_found);
    const platform::StartWords refused[] = {
        {"", "READY=1"},
        {"A=B", "READY=1"},
        {"KESTRIN_PROBE_CHANNEL", ""},
        {"KESTRIN_PROBE_CHANNEL", "READY\n=1"},
        {"KESTRIN_PROBE_CHANNEL", std::string(platform::kStartReadyLimit + 1, 'R')},
    };
    for (const platform::StartWords &words : refused) {
        EXPECT_EQ(platform::launch_and_await_start(kestrin_test::probe_path(), words, 1000, &outcome).code(),
                  platform::Errc::invalid)
            << words.variable << " / " << words.ready_line;
    }
}

// Started by hand, without the variable, a program has no channel, and
// saying something on it does nothing.
TEST(StartChannel, WithoutTheVariableThereIsNone) {
    platform::StartChannel channel = platform::StartChannel::take({"KESTRIN_TEST_NO_SUCH_CHANNEL", "READY=1"});
    EXPECT_FALSE(channel.open());
    channel.say("nobody hears this");
    channel.ready();
    EXPECT_FALSE(channel.open());
}

}  // namespace

namespace {

// ---- processes held on to ----------------------------------------------------

// A process held on to: its program is read, it is told to end (POSIX: the
// termination signal; elsewhere ended from outside), and the wait sees the
// end; a process that has gone cannot be held.
TEST(ProcessRefTest, HoldsAProcessUntilItEnds) {
    TempDir dir("ref");
    auto probe = kestrin_test::start_process(kestrin_test::probe_path(), {"term", dir.path()});
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(kestrin_test::wait_for_file(dir.file("ready")));
    platform::ProcessRef ref;
    ASSERT_TRUE(platform::ProcessRef::open(probe->pid(), &ref).ok());
    EXPECT_EQ(ref.pid(), probe->pid());
    std::string program;
    ASSERT_TRUE(ref.image_path(&program).ok());
    EXPECT_EQ(program, comparable(kestrin_test::probe_path()));
    EXPECT_EQ(ref.wait_exit(0).code(), platform::Errc::timed_out);
    if (kestrin_test::kStopsBySignal) {
        ASSERT_TRUE(ref.terminate().ok());
    } else {
        EXPECT_EQ(ref.terminate().code(), platform::Errc::not_supported);
        probe->kill_hard();
    }
    EXPECT_TRUE(ref.wait_exit(60000).ok());
    EXPECT_EQ(ref.image_path(&program).code(), platform::Errc::not_found);
    int status = 0;
    ASSERT_TRUE(probe->wait_exit(60000, &status));
    if (kestrin_test::kStopsBySignal) {
        EXPECT_EQ(status, 15);
        EXPECT_TRUE(std::filesystem::exists(dir.file("marker"))) << "the termination handler did not run";
    }

    platform::ProcessRef gone;
    EXPECT_EQ(platform::ProcessRef::open(probe->pid(), &gone).code(), platform::Errc::not_found);
    EXPECT_EQ(platform::ProcessRef::open(0, &gone).code(), platform::Errc::invalid);
}

// ask_to_stop asks the way the system asks a service: the termination
// signal where there is one, which the probe's handler takes; the named
// event elsewhere, which this probe does not listen on, so the request
// says that nobody listens rather than passing for done.
TEST(ProcessRef, AskToStopUsesTheSystemsWay) {
    TempDir dir("ask");
    auto probe = kestrin_test::start_process(kestrin_test::probe_path(), {"term", dir.path()});
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(kestrin_test::wait_for_file(dir.file("ready")));
    platform::ProcessRef ref;
    ASSERT_TRUE(platform::ProcessRef::open(probe->pid(), &ref).ok());
    const std::string event = "Local\\kestrin_test_nobody_listens_" + std::to_string(platform::current_pid());
    const platform::Status asked = ref.ask_to_stop(event);
    int status = 0;
    if (kestrin_test::kStopsBySignal) {
        ASSERT_TRUE(asked.ok()) << asked.message();
        EXPECT_TRUE(ref.wait_exit(60000).ok());
        ASSERT_TRUE(probe->wait_exit(60000, &status));
        EXPECT_EQ(status, 15);
    } else {
        EXPECT_EQ(asked.code(), platform::Errc::not_found) << asked.message();
        EXPECT_EQ(ref.wait_exit(0).code(), platform::Errc::timed_out);
        probe->kill_hard();
        ASSERT_TRUE(probe->wait_exit(60000, &status));
    }
    platform::ProcessRef empty;
    EXPECT_EQ(empty.ask_to_stop(event).code(), platform::Errc::invalid);
}

std::atomic<int> stop_requests{0};

void record_stop_request(int signal) { stop_requests = signal; }

// Where no termination signal reaches another process, a stop request goes
// through a named event: setting it runs the listener's handler with 15.
// Where the signal serves, neither call does anything.
TEST(StopRequests, ReachTheListenerByName) {
    const std::string name = "Local\\kestrin_test_stop_" + std::to_string(platform::current_pid());
    if (kestrin_test::kStopsBySignal) {
        EXPECT_EQ(platform::request_stop(name).code(), platform::Errc::not_supported);
        GTEST_SKIP() << "stop requests travel as the termination signal here";
    }
    EXPECT_EQ(platform::request_stop(name).code(), platform::Errc::not_found);
    platform::AccessPolicy none;
    EXPECT_EQ(platform::listen_for_stop_requests(name, none, record_stop_request).code(), platform::Errc::invalid);
    const platform::AccessPolicy &policy = pipe_test::owner_policy();
    ASSERT_TRUE(platform::listen_for_stop_requests(name, policy, record_stop_request).ok());
    EXPECT_EQ(stop_requests.load(), 0);
    ASSERT_TRUE(platform::request_stop(name).ok());
    EXPECT_TRUE(kestrin_test::wait_until([] { return stop_requests.load() == 15; }, 10000));
}

}  // namespace
