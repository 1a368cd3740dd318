// Starting, running and ending programs from the tests on POSIX (see
// test_process.h). Children are started with posix_spawn, so nothing runs
// between fork and exec in the multi-threaded test program.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "test_common.h"
#include "test_process.h"
#include "unique_fd.h"

// Read at each spawn, so children get the environment as set_env last changed it.
extern char **environ;

namespace kestrin_test {

// exit(-1) keeps only the low 8 bits of the status, which WEXITSTATUS reads as 255.
const int kFailureStatus = 255;
const bool kCanSendTerminationSignal = true;
const bool kProgramsHaveAnExecuteMark = true;
// Matches status_of, which reports a signal death as the negated signal number.
const int kKilledStatus = -SIGKILL;

namespace {

using platform::unique_fd;
using Clock = std::chrono::steady_clock;

// Milliseconds left until deadline, at least 0.
int remaining_ms(Clock::time_point deadline) {
    // The cast truncates; a deadline already passed gives a negative count, clamped to 0 below.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// A wait status as the tests read it: the exit status, or -<signal>.
int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? -WTERMSIG(raw) : -1000; }

// A pipe whose ends close on exec; both invalid when it cannot be made.
struct Pipe {
    Pipe() {
        int fds[2];
        // Close-on-exec keeps these ends out of every child; dup2 in the file actions makes fresh
        // descriptors 0 and 1 without the flag, so the child keeps only those.
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read_end.reset(fds[0]);
            write_end.reset(fds[1]);
        }
    }
    bool ok() const { return read_end.valid(); }
    unique_fd read_end;
    unique_fd write_end;
};

// The attributes and file actions of one posix_spawn call, released on
// every path.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
        // The child starts with nothing blocked and the termination signal
        // and SIGPIPE at their defaults, whatever the test did with them.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGTERM);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigmask(&attr_, &none);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        // Without these flags posix_spawn ignores the mask and default set stored above.
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    SpawnSetup(const SpawnSetup &) = delete;
    SpawnSetup &operator=(const SpawnSetup &) = delete;

    posix_spawn_file_actions_t *actions() { return &actions_; }

    // Starts program with args; the child's id, or -1.
    pid_t spawn(const std::string &program, const std::vector<std::string> &args, const std::string &cwd) {
        // Added after any file actions a caller set up, so opens with relative paths resolve
        // before the directory change.
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions_, cwd.c_str());
        std::vector<std::string> words{program};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        // argv points into the strings of words, which must outlive the posix_spawn call below.
        for (std::string &w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_t pid = -1;
        // posix_spawn does not search PATH, so program must be a path; any non-zero error number
        // becomes -1.
        if (posix_spawn(&pid, program.c_str(), &actions_, &attr_, argv.data(), environ) != 0) return -1;
        return pid;
    }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

class PosixProcess final : public Process {
public:
    PosixProcess(pid_t pid, unique_fd in, unique_fd out) : pid_(pid), in_(std::move(in)), out_(std::move(out)) {}
    ~PosixProcess() override {
        in_.reset();
        out_.reset();
        // kill_hard returns at once for a child already reaped, so a pid that may have been reused
        // is not signalled.
        kill_hard();
    }
    int pid() const override { return static_cast<int>(pid_); }

    // Polled with a limit, so the wait can give up; only the test's own
    // child is looked at.
    bool wait_exit(int timeout_ms, int *status) override {
        if (!reaped_) {
            // A negative timeout makes waitpid block below, and then this deadline is never
            // checked.
            const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
            for (;;) {
                int raw = 0;
                // With WNOHANG, waitpid returns 0 while the child still runs.
                const pid_t got = ::waitpid(pid_, &raw, timeout_ms < 0 ? 0 : WNOHANG);
                if (got == pid_) {
                    reaped_ = true;
                    status_ = status_of(raw);
                    break;
                }
                // Errors other than EINTR, such as ECHILD, are reported as still running.
                if (got < 0 && errno != EINTR) return false;
                // EINTR is retried at once; in blocking mode a return of 0 cannot happen, so the
                // loop just waits again.
                if (got < 0 || timeout_ms < 0) continue;
                if (Clock::now() >= deadline) return false;
                // At 5 ms a pass, a 1000 ms timeout makes about 200 waitpid attempts.
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        *status = status_;
        // A pid can be reaped only once, so later calls return the cached status without waiting.
        return true;
    }

    // After reaping, the pid may belong to another process, so nothing is sent.
    bool terminate_signal() override { return !reaped_ && ::kill(pid_, SIGTERM) == 0; }

    void kill_hard() override {
        if (reaped_) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        // SIGKILL cannot be caught or ignored, so the unbounded wait ends once the child dies.
        wait_exit(-1, &status);
    }

    bool read_line(std::string *line, int timeout_ms) override {
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
        for (;;) {
            // buffer_ keeps bytes after the newline for later calls: reading "a\nb" returns "a"
            // and leaves "b".
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                *line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            // Children from start_process have no output pipe, so read_line on them always fails.
            if (!out_) return false;
            pollfd p{out_.get(), POLLIN, 0};
            // The remaining time is recomputed each pass, so several partial reads together stay
            // within timeout_ms; a timeout of 0 polls once without waiting.
            const int ready = ::poll(&p, 1, timeout_ms < 0 ? -1 : remaining_ms(deadline));
            if (ready < 0 && errno == EINTR) continue;
            // On a time-out a partial line stays in buffer_ for the next call.
            if (ready <= 0) return false;
            char chunk[512];
            const ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            // 0 means the child closed its output.
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    bool write_line(const std::string &line) override {
        const std::string bytes = line + "\n";
        std::size_t done = 0;
        while (in_ && done < bytes.size()) {
            const ssize_t n = ::write(in_.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        // Ends short when in_ was never set or close_input ran before.
        return done == bytes.size();
    }

    void close_input() override { in_.reset(); }

private:
    pid_t pid_;
    unique_fd in_;
    unique_fd out_;
    bool reaped_ = false;
    int status_ = -1;
    std::string buffer_;
};

}  // namespace

std::unique_ptr<Process> start_process(const std::string &program, const std::vector<std::string> &args,
                                       const std::string &cwd) {
    SpawnSetup setup;
    const pid_t pid = setup.spawn(program, args, cwd);
    if (pid < 0) return nullptr;
    // No pipes: the child shares the test's standard streams.
    return std::make_unique<PosixProcess>(pid, unique_fd(), unique_fd());
}

std::unique_ptr<Process> start_piped_process(const std::string &program, const std::vector<std::string> &args,
                                             const std::string &cwd) {
    Pipe in;
    Pipe out;
    if (!in.ok() || !out.ok()) return nullptr;
    SpawnSetup setup;
    posix_spawn_file_actions_adddup2(setup.actions(), in.read_end.get(), 0);
    posix_spawn_file_actions_adddup2(setup.actions(), out.write_end.get(), 1);
    const pid_t pid = setup.spawn(program, args, cwd);
    if (pid < 0) return nullptr;
    // The test keeps the write end of the child's input and the read end of its output.
    return std::make_unique<PosixProcess>(pid, std::move(in.write_end), std::move(out.read_end));
}

RunResult run_program(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                      int timeout_ms) {
    RunResult result;
    // Lives until the function returns, so the capture files outlast the reads below.
    const TempDir capture("run");
    const std::string out_path = capture.file("out");
    const std::string err_path = capture.file("err");
    {
        SpawnSetup setup;
        // Standard input from /dev/null, so a child that reads it sees the end at once instead of
        // blocking.
        posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(setup.actions(), 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(setup.actions(), 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const pid_t pid = setup.spawn(program, args, cwd);
        // A spawn failure leaves started false and exit_code -1.
        if (pid < 0) return result;
        result.started = true;
        result.pid = static_cast<int>(pid);
        // No pipes to close; leaving the block runs the destructor, which kills and reaps the
        // child if the wait timed out.
        PosixProcess child(pid, unique_fd(), unique_fd());
        int status = 0;
        if (child.wait_exit(timeout_ms, &status)) {
            result.finished = true;
            // A signal death is finished but not a normal end: a child ended by SIGTERM gives
            // status -15 and exit_code -1.
            result.exit_code = status >= 0 ? status : -1;
        }
        // A child still running is killed and reaped as it goes.
    }
    // Read only after the block, when the child has been reaped and cannot write more.
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

int current_pid() { return static_cast<int>(::getpid()); }

// The pid > 0 guard keeps kill from signalling a process group, which 0 or a negative pid would
// do.
bool kill_process(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

bool stop_process(int pid) {
    if (pid <= 0) return false;
    // A process already gone counts as stopped.
    if (!process_running(pid)) return true;
    ::kill(pid, SIGTERM);
    if (wait_until([pid] { return !process_running(pid); }, 10000)) return true;
    ::kill(pid, SIGKILL);
    // Each phase waits up to 10 seconds, so the whole call takes at most about 20 seconds.
    return wait_until([pid] { return !process_running(pid); }, 10000);
}

}  // namespace kestrin_test
