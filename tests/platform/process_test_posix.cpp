// What only POSIX can show of the process layer: the detached start
// (session, descriptors, signal state, parent, no zombie), symbolic links
// in image paths, and SIGTERM taken outside signal context.
#include "processes.h"

#include "other_user_posix.h"
#include "process_test_util.h"
#include "test_common.h"
#include "test_process.h"
#include "unique_fd.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

using kestrin_test::LaunchedProbe;
using kestrin_test::TempDir;
using namespace std::chrono_literals;

// The words of the channels the scripts below say their start-up on.
const platform::StartWords kTestWords{"KESTRIN_TEST_CHANNEL", "READY=1"};

// Sets one signal's disposition for the scope of a test.
class ScopedDisposition {
public:
    ScopedDisposition(int sig, void (*handler)(int)) : sig_(sig) {
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        sigaction(sig, &action, &saved_);
    }
    ~ScopedDisposition() { sigaction(sig_, &saved_, nullptr); }
    ScopedDisposition(const ScopedDisposition &) = delete;
    ScopedDisposition &operator=(const ScopedDisposition &) = delete;

private:
    int sig_;
    struct sigaction saved_ {};
};

// Blocks one signal in the calling thread for the scope of a test.
class ScopedBlock {
public:
    explicit ScopedBlock(int sig) {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~ScopedBlock() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    ScopedBlock(const ScopedBlock &) = delete;
    ScopedBlock &operator=(const ScopedBlock &) = delete;

private:
    sigset_t saved_;
};

// Makes this process the reaper of orphaned descendants for the scope of a
// test, so anything a launch leaves behind turns up as a child of ours.
class ScopedSubreaper {
public:
    ScopedSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 1); }
    ~ScopedSubreaper() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
    ScopedSubreaper(const ScopedSubreaper &) = delete;
    ScopedSubreaper &operator=(const ScopedSubreaper &) = delete;
};

// True when this process has no child at all, running or ended.
bool no_children_left() {
    int status = 0;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}

// The bit of sig in a /proc/<pid>/status signal mask given as hex text.
bool mask_has(const std::string &hex, int sig) {
    unsigned long long mask = std::strtoull(hex.c_str(), nullptr, 16);
    return (mask >> (sig - 1)) & 1ULL;
}

// ---- launch_hidden: what the started program inherits --------------------

class LaunchHiddenPosix : public ::testing::Test {
protected:
    // A descriptor without close-on-exec, as any caller might hold one.
    platform::unique_fd leaked_{open("/dev/null", O_RDONLY)};
    // A signal ignored and another blocked by the caller: the program must
    // start with neither.
    ScopedDisposition ignored_{SIGUSR1, SIG_IGN};
    ScopedBlock blocked_{SIGUSR2};
};

TEST_F(LaunchHiddenPosix, ProgramStartsDetachedWithNothingInherited) {
    ASSERT_GE(leaked_.get(), 3);
    LaunchedProbe probe(kestrin_test::probe_path(), true);
    ASSERT_TRUE(probe.launched());
    // The one intermediate process has been reaped, and the program is not
    // a child of ours.
    EXPECT_TRUE(no_children_left());
    ASSERT_TRUE(probe.wait_for_report());
    const auto &facts = probe.facts();
    EXPECT_EQ(facts.at("fds"), "");
    EXPECT_EQ(facts.at("fd0"), "/dev/null");
    EXPECT_EQ(facts.at("fd1"), "/dev/null");
    EXPECT_EQ(facts.at("fd2"), "/dev/null");
    EXPECT_NE(std::atoi(facts.at("ppid").c_str()), getpid());
    EXPECT_NE(std::atoi(facts.at("sid").c_str()), getsid(0));
    // A process group of its own, in a session that is not the caller's.
    EXPECT_EQ(facts.at("pgid"), facts.at("pid"));
    EXPECT_NE(std::atoi(facts.at("pgid").c_str()), getpgid(0));
    EXPECT_FALSE(mask_has(facts.at("sigign"), SIGUSR1));
    EXPECT_FALSE(mask_has(facts.at("sigblk"), SIGUSR2));
    EXPECT_TRUE(no_children_left());
}

TEST_F(LaunchHiddenPosix, CallersOwnChildrenAreLeftAlone) {
    // A child of the caller that has already ended must still be there for
    // the caller to reap after a launch: only the launch's own
    // intermediate process may be reaped by it.
    pid_t own = fork();
    ASSERT_GE(own, 0);
    if (own == 0) _exit(7);
    while (kestrin_test::process_running(own)) std::this_thread::sleep_for(1ms);
    LaunchedProbe probe(kestrin_test::probe_path(), false);
    ASSERT_TRUE(probe.launched());
    int status = 0;
    ASSERT_EQ(waitpid(own, &status, WNOHANG), own);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
}

TEST(LaunchHiddenPosixSignals, WorksWhenTheCallerIgnoresSigchld) {
    // With SIGCHLD ignored the system reaps children itself; the launch
    // must neither hang nor mistake that for a failure.
    ScopedDisposition ignored(SIGCHLD, SIG_IGN);
    LaunchedProbe probe(kestrin_test::probe_path(), false);
    ASSERT_TRUE(probe.launched());
    EXPECT_TRUE(probe.wait_for_report());
}

void note_child(int) {}

TEST(LaunchHiddenPosixSignals, LeavesTheCallersSigchldHandlerInPlace) {
    ScopedDisposition handled(SIGCHLD, note_child);
    LaunchedProbe probe(kestrin_test::probe_path(), false);
    ASSERT_TRUE(probe.launched());
    EXPECT_TRUE(probe.wait_for_report());
    struct sigaction now {};
    ASSERT_EQ(sigaction(SIGCHLD, nullptr, &now), 0);
    EXPECT_EQ(now.sa_handler, note_child);
}

TEST(LaunchHiddenPosixFailure, LeavesNoProcessAndTellsWhy) {
    TempDir dir("launchfail");
    std::string unmarked = dir.file("unmarked");
    ASSERT_TRUE(kestrin_test::write_file(unmarked, "#!/bin/sh\nexit 0\n"));
    ASSERT_EQ(chmod(unmarked.c_str(), 0644), 0);
    struct Case {
        std::string program;
        int error;
        platform::Errc reason;
    } cases[] = {
        {dir.file("missing"), ENOENT, platform::Errc::not_found},
        {unmarked, EACCES, platform::Errc::access_denied},
    };
    ScopedSubreaper reaper;
    for (const auto &c : cases) {
        const platform::Status launched = platform::launch_hidden(c.program);
        EXPECT_EQ(launched.code(), c.reason) << c.program;
        EXPECT_EQ(launched.os_error(), c.error) << c.program;
        EXPECT_NE(launched.message().find(c.program), std::string::npos) << launched.message();
        EXPECT_TRUE(no_children_left()) << c.program;
    }
}

// ---- launch_and_await_start: the channel on POSIX ---------------------------

// Ready, the program is as detached as a plain launch's: nothing inherited
// but /dev/null on its standard streams (the channel closed, its standard
// error moved off it), a session of its own, not our child; the
// intermediate that waited for it is reaped.
TEST_F(LaunchHiddenPosix, AReadyProgramHoldsNothingOfTheChannel) {
    ScopedSubreaper reaper;
    LaunchedProbe probe(kestrin_test::probe_path(), true, "ready", 60000);
    ASSERT_TRUE(probe.launched()) << probe.launch_status().message();
    ASSERT_EQ(probe.outcome().kind, platform::StartOutcome::Kind::ready);
    ASSERT_TRUE(probe.wait_for_report());
    const auto &facts = probe.facts();
    EXPECT_EQ(facts.at("fds"), "");
    for (const char *fd : {"fd0", "fd1", "fd2"}) EXPECT_EQ(facts.at(fd), "/dev/null") << fd;
    EXPECT_NE(facts.at("sid"), std::to_string(getsid(0)));
    EXPECT_FALSE(mask_has(facts.at("sigign"), SIGUSR1));
    EXPECT_FALSE(mask_has(facts.at("sigblk"), SIGUSR2));
}

// What a program writes to its standard error before it ends reaches the
// starter, as the system's loader's complaint about a missing library
// does, with how it ended: its exit status, or the signal that ended it.
// Nothing is left behind: no zombie, no orphan.
TEST(LaunchAndAwaitStartPosix, WhatAProgramSaysBeforeItEndsReachesTheStarter) {
    TempDir dir("await");
    struct Case {
        const char *name;
        const char *script;
        std::string said;
        std::string how_ended;
    } cases[] = {
        {"loader", "echo 'prog: error while loading shared libraries: libx.so: cannot open' >&2\nexit 127\n",
         "prog: error while loading shared libraries: libx.so: cannot open\n", "exit status 127"},
        {"signal", "kill -SEGV $$\n", "", "signal 11, Segmentation fault"},
        {"no line end", "printf 'half a line' >&2\nexit 1\n", "half a line", "exit status 1"},
        {"not ready twice", "echo 'READY=10' >&2\necho ' READY=1' >&2\nexit 2\n", "READY=10\n READY=1\n",
         "exit status 2"},
    };
    ScopedSubreaper reaper;
    for (const Case &c : cases) {
        const std::string program = dir.file(c.name);
        ASSERT_TRUE(kestrin_test::write_file(program, std::string("#!/bin/sh\n") + c.script));
        ASSERT_EQ(chmod(program.c_str(), 0755), 0);
        platform::StartOutcome outcome;
        const platform::Status launched = platform::launch_and_await_start(program, kTestWords, 60000, &outcome);
        ASSERT_TRUE(launched.ok()) << c.name << ": " << launched.message();
        EXPECT_EQ(outcome.kind, platform::StartOutcome::Kind::ended) << c.name;
        EXPECT_EQ(outcome.said, c.said) << c.name;
        EXPECT_EQ(outcome.how_ended, c.how_ended) << c.name;
        EXPECT_TRUE(no_children_left()) << c.name;
    }
}

// A program that says much more than is kept neither blocks nor loses the
// ready line that follows.
TEST(LaunchAndAwaitStartPosix, ALongStartUpStillReachesReady) {
    TempDir dir("await");
    const std::string program = dir.file("chatty");
    ASSERT_TRUE(kestrin_test::write_file(
        program,
        "#!/bin/sh\ni=0\nwhile [ $i -lt 2000 ]; do echo \"line $i of start-up\" >&2; i=$((i+1)); done\n"
        "echo READY=1 >&2\nexec sleep 5\n"));
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    platform::StartOutcome outcome;
    ASSERT_TRUE(platform::launch_and_await_start(program, kTestWords, 60000, &outcome).ok());
    EXPECT_EQ(outcome.kind, platform::StartOutcome::Kind::ready);
    EXPECT_EQ(outcome.said.size(), platform::kStartSaidLimit);
    EXPECT_EQ(outcome.said.rfind("line 0 of start-up\n", 0), 0U);
    if (outcome.pid > 0) kill(outcome.pid, SIGKILL);
}

// The variable set by hand with a standard error that is no channel (a
// terminal, a file) leaves the standard error alone.
TEST(StartChannelPosix, AStandardErrorThatIsNoChannelIsLeftAlone) {
    TempDir dir("channel");
    const std::string err = dir.file("stderr");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || dup2(fd, 2) < 0) _exit(10);
        setenv("KESTRIN_TEST_CHANNEL", "stderr", 1);
        platform::StartChannel channel = platform::StartChannel::take(kTestWords);
        if (channel.open()) _exit(11);
        if (std::getenv("KESTRIN_TEST_CHANNEL") != nullptr) _exit(12);
        if (write(2, "still mine\n", 11) != 11) _exit(13);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(kestrin_test::read_file(err), "still mine\n");
}

// ---- image paths through symbolic links ----------------------------------

TEST(ComparableImagePath, MatchesWhatTheSystemReportsForALinkedProgram) {
    TempDir dir("link");
    std::string link = dir.file("linked_probe");
    ASSERT_EQ(symlink(kestrin_test::probe_path().c_str(), link.c_str()), 0);
    LaunchedProbe probe(link, true);
    ASSERT_TRUE(probe.launched());
    ASSERT_TRUE(probe.wait_for_report());
    std::string path, expected;
    ASSERT_TRUE(platform::process_image_path(probe.pid(), &path).ok());
    ASSERT_TRUE(platform::comparable_image_path(link, &expected).ok());
    EXPECT_EQ(path, expected);
    EXPECT_NE(path, link);
}

TEST(ComparableImagePath, ResolvesRelativeParts) {
    std::string bin = kestrin_test::bin_dir();
    std::string roundabout = bin + "/../bin/./platform_probe";
    std::string resolved, direct;
    ASSERT_TRUE(platform::comparable_image_path(roundabout, &resolved).ok());
    ASSERT_TRUE(platform::comparable_image_path(kestrin_test::probe_path(), &direct).ok());
    EXPECT_EQ(resolved, direct);
    EXPECT_EQ(direct.front(), '/');
}

TEST(ComparableImagePath, MissingFileIsNotFound) {
    TempDir dir("nolink");
    std::string form = "left over";
    EXPECT_EQ(platform::comparable_image_path(dir.file("missing"), &form).code(), platform::Errc::not_found);
    EXPECT_EQ(form, "");
}

// A program path longer than any fixed buffer a caller might offer (the
// service's rule once read it into 1024 bytes) comes back whole.
TEST(ProcessImagePathPosix, ALongProgramPathComesWhole) {
    TempDir dir("longpath");
    std::string folder = dir.path();
    while (folder.size() < 1500) {
        folder += "/" + std::string(100, 'd');
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0) << folder;
    }
    const std::string program = folder + "/platform_probe";
    std::filesystem::copy_file(kestrin_test::probe_path(), program);
    LaunchedProbe probe(program, true);
    ASSERT_TRUE(probe.launched()) << probe.launch_status().message();
    ASSERT_TRUE(probe.wait_for_report());
    std::string path, expected;
    ASSERT_TRUE(platform::process_image_path(probe.pid(), &path).ok());
    ASSERT_TRUE(platform::comparable_image_path(program, &expected).ok());
    EXPECT_GT(path.size(), 1500u);
    EXPECT_EQ(path, expected);
}

// ---- another user's process -------------------------------------------------

// What the system refuses a caller of another uid is access_denied, the
// reason Windows gives for the same refusals: its program path cannot be
// read and it cannot be signalled, while holding it (a pidfd) needs no
// rights here.
TEST(ProcessesOfAnotherUser, RefusalsAreAccessDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    LaunchedProbe probe(kestrin_test::probe_path(), true);
    ASSERT_TRUE(probe.launched());
    ASSERT_TRUE(probe.wait_for_report());
    const int pid = probe.pid();
    const int failures = kestrin_test::run_as_other_user([pid] {
        using kestrin_test::check_reason;
        std::string path;
        int failed =
            check_reason("process_image_path", platform::process_image_path(pid, &path), platform::Errc::access_denied);
        platform::ProcessRef ref;
        failed += check_reason("ProcessRef::open", platform::ProcessRef::open(pid, &ref), platform::Errc::ok);
        failed += check_reason("ProcessRef::image_path", ref.image_path(&path), platform::Errc::access_denied);
        failed += check_reason("ProcessRef::terminate", ref.terminate(), platform::Errc::access_denied);
        return failed;
    });
    EXPECT_EQ(failures, 0) << "see the lines above";
    EXPECT_TRUE(kestrin_test::process_running(pid));
}

// ---- termination ---------------------------------------------------------

TEST(TerminationHandler, SigtermRunsTheHandlerOnItsOwnThreadAndEndsWithItsStatus) {
    TempDir dir("term");
    // Killed and reaped when the test leaves it running.
    std::unique_ptr<kestrin_test::Process> child =
        kestrin_test::start_process(kestrin_test::probe_path(), {"term", dir.path()});
    ASSERT_NE(child, nullptr);
    ASSERT_TRUE(kestrin_test::wait_for_file(dir.file("ready")));
    auto ready = kestrin_test::parse_facts(kestrin_test::read_file(dir.file("ready")));
    // Blocked in the installing thread and in every thread started later.
    EXPECT_EQ(ready["main_blocked"], "1");
    EXPECT_EQ(ready["ticker_blocked"], "1");

    ASSERT_TRUE(child->terminate_signal());
    int status = 0;
    ASSERT_TRUE(child->wait_exit(60000, &status));
    ASSERT_GE(status, 0) << "ended by signal " << -status;
    EXPECT_EQ(status, 15);
    auto marker = kestrin_test::parse_facts(kestrin_test::read_file(dir.file("marker")));
    EXPECT_EQ(marker["signal"], "15");
    // The other thread went on running while the handler ran, and the
    // handler ran outside the thread it interrupted.
    EXPECT_EQ(marker["ticking"], "1");
    EXPECT_EQ(marker["main_thread"], "0");
}

}  // namespace
