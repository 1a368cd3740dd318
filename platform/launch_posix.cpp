// Starting a program in the background on POSIX (Linux: close_range,
// pidfd): the hidden, detached launch, and the start-up channel through
// which the started program tells its starter that it is ready, or why it
// cannot start.
//
// The caller forks an intermediate process, which leaves the caller's
// session and forks the program, in a process group of its own. The
// intermediate learns whether the exec succeeded and, with a start-up
// channel, waits for the program to say it is ready or to end (the program
// is its child, so its exit status is known), tells the caller in one
// fixed-size report and ends; the program is then adopted by init. Every
// wait, the exec's included, ends at one deadline taken before the fork: a
// program still silent then, or an exec still not done (a file system that
// does not answer), is ended with its whole process group. Between fork and
// exec, and in the intermediate, only async-signal-safe calls are made:
// everything else is prepared before the fork.
#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "unique_fd.h"

extern char **environ;

namespace platform {

namespace {

// How often an intermediate without a pidfd (a kernel before 5.3) looks
// whether the program has ended.
constexpr int kEndPollMs = 10;

// The longest single poll of the wait, so a long wait never overflows it.
constexpr int kLongestPollMs = 60000;

// How long a plain launch waits for the exec.
constexpr unsigned kHiddenExecWaitMs = 10000;

// How much longer than the start's own deadline the caller waits for the
// intermediate's report, which the intermediate sends by that deadline.
constexpr long long kReportMarginMs = 2000;

// How long a program ended at the deadline is waited for, to be reaped
// here; one stuck in the kernel (a file system that does not answer) is
// left to init, which reaps it once it ends.
constexpr int kKilledReapMs = 500;

// The value the start-up variable carries: the channel is the standard
// error.
constexpr char kChannelIsStderr[] = "stderr";

// Returns fd itself when it lies above the standard descriptors, else a
// close-on-exec duplicate above them (the original is closed). So placing
// /dev/null on 0..2 in the child can never overwrite one of ours.
unique_fd above_standard(unique_fd fd) {
    if (!fd || fd.get() > 2) return fd;
    return unique_fd(fcntl(fd.get(), F_DUPFD_CLOEXEC, 3));
}

// A close-on-exec pipe whose both ends lie above the standard descriptors.
bool make_pipe(unique_fd *read_end, unique_fd *write_end) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    *read_end = above_standard(unique_fd(fds[0]));
    *write_end = above_standard(unique_fd(fds[1]));
    return *read_end && *write_end;
}

// The start-up channel: a close-on-exec stream socket pair above the
// standard descriptors. A socket, not a pipe, so that the program can
// write with MSG_NOSIGNAL: a starter that has stopped listening costs it a
// failed write, never SIGPIPE.
bool make_channel(unique_fd *read_end, unique_fd *write_end) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return false;
    *read_end = above_standard(unique_fd(fds[0]));
    *write_end = above_standard(unique_fd(fds[1]));
    return *read_end && *write_end && shutdown(read_end->get(), SHUT_WR) == 0;
}

// What the intermediate tells the caller, in one write of a fixed size.
struct LaunchReport {
    int exec_error;   // the errno of a failed launch; 0 once the program runs
    int exec_late;    // 1: the exec had not completed by the deadline, and was ended
    int kind;         // StartOutcome::Kind, with a channel
    int wait_status;  // how the program ended, as waitpid gives it
    int pid;          // the program's process id
    unsigned said_length;
    char said[kStartSaidLimit];
};

// Everything the two forked processes need, prepared before the fork so
// that they only make system calls.
struct LaunchPlan {
    const char *path;
    const char *directory;  // the folder that holds the program, entered before the exec
    char *argv[2];
    char **envp;
    int devnull;
    int exec_read;           // the intermediate child learns the exec outcome here
    int exec_write;          // the program's end: an errno, or closed by the exec
    int result_read;         // the caller learns the outcome here
    int result_write;        // the intermediate child's end
    int channel_read;        // the start-up channel, the intermediate's end; -1 without one
    int channel_write;       // the program's end, its standard error
    long long deadline_ms;   // on the monotonic clock: every wait ends here
    const char *ready_line;  // the line by which the program says it is ready
    std::size_t ready_length;
    const char *exec_gate;  // a test build's stand-in for an exec that blocks; null
    int max_fd;             // bound for closing descriptors without close_range
};

// Async-signal-safe: writes all of len bytes unless the descriptor fails.
void write_all(int fd, const void *data, std::size_t len) {
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        ssize_t n = ::write(fd, p, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
}

// Async-signal-safe: reads up to len bytes, stopping early only at end of
// file; the count read, or -1 on an error.
ssize_t read_full(int fd, void *data, std::size_t len) {
    char *p = static_cast<char *>(data);
    std::size_t got = 0;
    while (got < len) {
        ssize_t n = ::read(fd, p + got, len - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

// Async-signal-safe: waits for the one child pid, retrying interruptions;
// its wait status.
int reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

// Async-signal-safe: closes every descriptor above 2 except the count ones
// in keep (each > 2, -1 for none), in any order.
void close_all_but(const int *keep, int count, int max_fd) {
    int sorted[8];
    int n = 0;
    for (int i = 0; i < count && n < 8; ++i) {
        if (keep[i] < 3) continue;
        int j = n++;
        for (; j > 0 && sorted[j - 1] > keep[i]; --j) sorted[j] = sorted[j - 1];
        sorted[j] = keep[i];
    }
    bool done = true;
    int from = 3;
    for (int i = 0; i < n; ++i) {
        if (sorted[i] > from &&
            close_range(static_cast<unsigned>(from), static_cast<unsigned>(sorted[i] - 1), 0) != 0) {
            done = false;
        }
        if (sorted[i] + 1 > from) from = sorted[i] + 1;
    }
    if (close_range(static_cast<unsigned>(from), ~0U, 0) != 0) done = false;
    if (done) return;
    for (int fd = 3; fd < max_fd; ++fd) {
        bool kept = false;
        for (int i = 0; i < n; ++i) kept = kept || sorted[i] == fd;
        if (!kept) ::close(fd);
    }
}

// The program's side, in the grandchild: a clean signal state, /dev/null
// on the standard streams (the channel on the standard error when there is
// one), nothing else inherited, then the exec. On any failure the errno
// goes back through exec_write and the process ends.
[[noreturn]] void exec_program(const LaunchPlan &plan) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    for (int target = 0; target <= 2; ++target) {
        const int source = target == 2 && plan.channel_write >= 0 ? plan.channel_write : plan.devnull;
        if (dup2(source, target) < 0) {
            int err = errno;
            write_all(plan.exec_write, &err, sizeof err);
            _exit(127);
        }
    }
    close_all_but(&plan.exec_write, 1, plan.max_fd);
    // A group of its own, so that a program that never says it is ready is
    // ended together with whatever it has started meanwhile.
    setpgid(0, 0);
    if (plan.exec_gate != nullptr) {
        // The test build's exec that blocks: opening a FIFO nobody writes.
        const int gate = ::open(plan.exec_gate, O_RDONLY);
        if (gate >= 0) ::close(gate);
    }
    if (chdir(plan.directory) != 0) {
        int err = errno;
        write_all(plan.exec_write, &err, sizeof err);
        _exit(127);
    }
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    execve(plan.path, plan.argv, plan.envp);
    int err = errno;
    write_all(plan.exec_write, &err, sizeof err);
    _exit(127);
}

// Async-signal-safe: milliseconds on the monotonic clock.
long long monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Async-signal-safe: what the program writes on its channel, kept (its
// first kStartSaidLimit bytes) and scanned line by line for the ready
// line.
class ChannelReader {
public:
    // ready_length is at most kStartReadyLimit, which the line buffer holds.
    ChannelReader(LaunchReport *report, const char *ready_line, std::size_t ready_length)
        : report_(report), ready_line_(ready_line), ready_length_(ready_length) {}

    // Takes a chunk; true once the ready line has come.
    bool take(const char *data, std::size_t len) {
        for (std::size_t i = 0; i < len; ++i) {
            const char c = data[i];
            if (c == '\n') {
                if (line_length_ == ready_length_ && std::memcmp(line_, ready_line_, ready_length_) == 0) {
                    return true;
                }
                if (line_length_ <= sizeof line_) keep(line_, line_length_);
                keep("\n", 1);
                line_length_ = 0;
                continue;
            }
            // The start of each line waits in line_ until the line is known
            // not to be the ready line; the rest is kept at once.
            if (line_length_ < sizeof line_) {
                line_[line_length_] = c;
            } else {
                if (line_length_ == sizeof line_) keep(line_, sizeof line_);
                keep(&c, 1);
            }
            if (line_length_ < sizeof line_ + 1) ++line_length_;
        }
        return false;
    }

    // Keeps a last line that had no line end.
    void finish() {
        if (line_length_ > 0 && line_length_ <= sizeof line_) keep(line_, line_length_);
        line_length_ = 0;
    }

private:
    void keep(const char *data, std::size_t len) {
        const std::size_t room = sizeof report_->said - report_->said_length;
        const std::size_t n = len < room ? len : room;
        std::memcpy(report_->said + report_->said_length, data, n);
        report_->said_length += static_cast<unsigned>(n);
    }

    LaunchReport *report_;
    const char *ready_line_;
    std::size_t ready_length_;
    char line_[kStartReadyLimit] = {};
    std::size_t line_length_ = 0;  // sizeof line_ + 1: a long line, its start already kept
};

// Async-signal-safe, in the intermediate: reads what is waiting on the
// channel without blocking. False once the channel has no writer left.
bool drain(int channel, ChannelReader *reader, bool *ready) {
    char chunk[512];
    for (;;) {
        pollfd p{channel, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return true;
        const ssize_t n = ::read(channel, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        if (reader->take(chunk, static_cast<std::size_t>(n))) *ready = true;
    }
}

// Async-signal-safe, in the intermediate: ends the program pid and its
// process group at once, and reaps it when it goes within a moment.
void end_program(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    const long long until = monotonic_ms() + kKilledReapMs;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0 && monotonic_ms() < until) {
        const timespec pause{0, 5000000L};  // 5 ms
        nanosleep(&pause, nullptr);
    }
}

// Async-signal-safe: how long one poll may wait before deadline_ms, at
// most kLongestPollMs; -1 once the deadline has passed.
int poll_budget_ms(long long deadline_ms) {
    const long long left = deadline_ms - monotonic_ms();
    if (left <= 0) return -1;
    return left > kLongestPollMs ? kLongestPollMs : static_cast<int>(left);
}

// Async-signal-safe, in the intermediate: waits until the exec's outcome
// comes through exec_read (an errno, or its end when the exec closed it)
// or the deadline passes. 1 when the program runs, 0 with *err when the
// exec failed, -1 when the deadline passed first.
int await_exec(const LaunchPlan &plan, int *err) {
    for (;;) {
        const int wait_ms = poll_budget_ms(plan.deadline_ms);
        if (wait_ms < 0) return -1;
        pollfd p{plan.exec_read, POLLIN, 0};
        const int ready = ::poll(&p, 1, wait_ms);
        if (ready < 0 && errno != EINTR) {
            *err = errno;
            return 0;
        }
        if (ready <= 0) continue;
        const ssize_t n = read_full(plan.exec_read, err, sizeof *err);
        if (n == 0) return 1;
        if (n != static_cast<ssize_t>(sizeof *err)) *err = EIO;
        return 0;
    }
}

// Async-signal-safe, in the intermediate: waits until the program says it
// is ready or ends, or the deadline passes; fills the report's kind and,
// once it has ended, its wait status. A program that ended is reaped here;
// one still silent at the deadline is ended with its process group.
void await_start(const LaunchPlan &plan, pid_t pid, LaunchReport *report) {
    ChannelReader reader(report, plan.ready_line, plan.ready_length);
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    bool channel_open = true;
    bool ready = false;
    report->kind = static_cast<int>(StartOutcome::Kind::timed_out);
    for (;;) {
        int wait_ms = poll_budget_ms(plan.deadline_ms);
        if (wait_ms < 0) break;
        pollfd fds[2];
        nfds_t count = 0;
        if (channel_open) fds[count++] = pollfd{plan.channel_read, POLLIN, 0};
        if (pidfd >= 0) fds[count++] = pollfd{pidfd, POLLIN, 0};
        if (pidfd < 0 && wait_ms > kEndPollMs) wait_ms = kEndPollMs;
        if (::poll(fds, count, wait_ms) < 0 && errno != EINTR) break;
        if (channel_open) channel_open = drain(plan.channel_read, &reader, &ready);
        if (ready) {
            report->kind = static_cast<int>(StartOutcome::Kind::ready);
            break;
        }
        bool ended = false;
        int status = 0;
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ended = ::poll(&p, 1, 0) > 0;
            if (ended) status = reap(pid);
        } else {
            ended = waitpid(pid, &status, WNOHANG) == pid;
        }
        if (ended) {
            // What it wrote before it ended is all there by now, unless a
            // process of its own still holds the channel.
            if (channel_open) drain(plan.channel_read, &reader, &ready);
            reader.finish();
            report->kind = static_cast<int>(StartOutcome::Kind::ended);
            report->wait_status = status;
            break;
        }
    }
    if (report->kind != static_cast<int>(StartOutcome::Kind::ready)) reader.finish();
    if (pidfd >= 0) ::close(pidfd);
    if (report->kind == static_cast<int>(StartOutcome::Kind::timed_out)) end_program(pid);
}

// The intermediate child: leaves the caller's session, starts the program
// as its own child and waits for the exec outcome, and with a channel for
// the start-up's. A program that failed to execute is reaped here, so
// nothing is left behind; a running one is orphaned when this process ends
// and adopted by init. The report goes to the caller through result_write.
[[noreturn]] void run_intermediate(const LaunchPlan &plan) {
    // It holds nothing of the caller's but this launch's own descriptors:
    // a channel of another thread's launch, open in the caller at the
    // moment of the fork, must not be kept open here.
    const int keep[] = {plan.devnull,      plan.exec_read,    plan.exec_write,
                        plan.result_write, plan.channel_read, plan.channel_write};
    close_all_but(keep, static_cast<int>(sizeof keep / sizeof keep[0]), plan.max_fd);
    setsid();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);
    // A starter that has gone must not end this process before its report
    // is written: the write then just fails.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    LaunchReport report;
    std::memset(&report, 0, sizeof report);
    pid_t pid = fork();
    if (pid < 0) {
        report.exec_error = errno;
        write_all(plan.result_write, &report, sizeof report);
        _exit(1);
    }
    if (pid == 0) {
        ::close(plan.exec_read);
        ::close(plan.result_write);
        if (plan.channel_read >= 0) ::close(plan.channel_read);
        exec_program(plan);
    }
    report.pid = static_cast<int>(pid);
    ::close(plan.exec_write);
    if (plan.channel_write >= 0) ::close(plan.channel_write);
    int err = 0;
    switch (await_exec(plan, &err)) {
        case 0:
            reap(pid);
            report.exec_error = err;
            break;
        case -1:
            end_program(pid);
            report.exec_late = 1;
            break;
        default:
            if (plan.channel_read >= 0) await_start(plan, pid, &report);
            break;
    }
    write_all(plan.result_write, &report, sizeof report);
    _exit(0);
}

// The highest descriptor number worth closing when close_range is missing.
int descriptor_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
    if (limit.rlim_cur > (1u << 20)) return 1 << 20;
    return static_cast<int>(limit.rlim_cur);
}

// The caller's environment with variable set to value (in place of any
// value it had).
std::vector<std::string> environment_with(const std::string &variable, const char *value) {
    std::vector<std::string> env;
    const std::string prefix = variable + "=";
    for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
    }
    env.push_back(prefix + value);
    return env;
}

// "exit status 3", "signal 11, Segmentation fault".
std::string describe_end(int wait_status) {
    if (WIFEXITED(wait_status)) return "exit status " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        const int sig = WTERMSIG(wait_status);
        const char *words = sigdescr_np(sig);
        return "signal " + std::to_string(sig) + (words != nullptr ? std::string(", ") + words : std::string());
    }
    return "wait status " + std::to_string(wait_status);
}

// Where a test build makes the exec block, as a file system that does not
// answer would: the FIFO named by KESTRIN_TEST_EXEC_GATE, which the program
// opens before its exec. Built products have none.
const char *exec_gate() {
#ifdef KESTRIN_PLATFORM_TEST_FAULTS
    return std::getenv("KESTRIN_TEST_EXEC_GATE");
#else
    return nullptr;
#endif
}

// Reads the intermediate's report through fd by deadline_ms: false when it
// did not come whole by then.
bool read_report(int fd, LaunchReport *report, long long deadline_ms) {
    char *p = reinterpret_cast<char *>(report);
    std::size_t got = 0;
    while (got < sizeof *report) {
        const int wait_ms = poll_budget_ms(deadline_ms);
        if (wait_ms < 0) return false;
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, wait_ms);
        if (polled < 0 && errno != EINTR) return false;
        if (polled <= 0) continue;
        const ssize_t n = ::read(fd, p + got, sizeof *report - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        got += static_cast<std::size_t>(n);
    }
    return true;
}

// The launch, with a start-up channel when outcome is given.
// program as a path from the root: a relative one is taken from the
// caller's directory, since the program starts in another. False, with
// errno, when the caller's directory cannot be read.
bool absolute_program(const std::string &program, std::string *path) {
    if (program[0] == '/') {
        *path = program;
        return true;
    }
    std::vector<char> cwd(4096);
    while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) return false;
        cwd.resize(cwd.size() * 2);
    }
    *path = std::string(cwd.data()) + "/" + program;
    return true;
}

Status launch(const std::string &program, const StartWords *words, unsigned timeout_ms, StartOutcome *outcome) {
    if (program.empty()) return Status(Errc::not_found, ENOENT, "no program");
    // A program started in the background runs from the folder that holds
    // it: were it to keep the caller's directory, that directory's file
    // system could not be unmounted while the program runs.
    std::string path;
    if (!absolute_program(program, &path)) return os_failure(errno, "the current directory");
    const std::string directory = path.substr(0, std::max<std::size_t>(path.rfind('/'), 1));
    unique_fd devnull = above_standard(unique_fd(open("/dev/null", O_RDWR | O_CLOEXEC)));
    unique_fd exec_read, exec_write, result_read, result_write, channel_read, channel_write;
    if (!devnull || !make_pipe(&exec_read, &exec_write) || !make_pipe(&result_read, &result_write) ||
        (outcome != nullptr && !make_channel(&channel_read, &channel_write))) {
        return os_failure(errno, "launch set-up");
    }
    std::vector<std::string> env;
    std::vector<char *> envp;
    if (outcome != nullptr) {
        env = environment_with(words->variable, kChannelIsStderr);
        envp.reserve(env.size() + 1);
        for (std::string &e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    LaunchPlan plan{path.c_str(),
                    directory.c_str(),
                    {const_cast<char *>(path.c_str()), nullptr},
                    outcome != nullptr ? envp.data() : environ,
                    devnull.get(),
                    exec_read.get(),
                    exec_write.get(),
                    result_read.get(),
                    result_write.get(),
                    channel_read.valid() ? channel_read.get() : -1,
                    channel_write.valid() ? channel_write.get() : -1,
                    monotonic_ms() + timeout_ms,
                    words != nullptr ? words->ready_line.c_str() : nullptr,
                    words != nullptr ? words->ready_line.size() : 0,
                    exec_gate(),
                    descriptor_limit()};

    // With every signal blocked across the fork, none of the caller's
    // handlers can run in the children before their dispositions are reset.
    sigset_t all, saved;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &saved);
    pid_t pid = fork();
    if (pid == 0) run_intermediate(plan);
    int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &saved, nullptr);
    if (pid < 0) return os_failure(fork_error, "fork");

    exec_read.reset();
    exec_write.reset();
    result_write.reset();
    channel_read.reset();
    channel_write.reset();
    // Large, and read once: kept off the caller's stack. The intermediate
    // reports by the deadline; one that has not by a margin past it is
    // ended, so the caller never waits longer.
    auto report = std::make_unique<LaunchReport>();
    std::memset(report.get(), 0, sizeof *report);
    if (!read_report(result_read.get(), report.get(), plan.deadline_ms + kReportMarginMs)) {
        ::kill(pid, SIGKILL);
        report->exec_error = EIO;
    }
    reap(pid);
    if (report->exec_late != 0) {
        return Status(Errc::timed_out, 0,
                      program + ": it had not started within " + wait_text(timeout_ms) + ", and was ended");
    }
    if (report->exec_error != 0) return os_failure(report->exec_error, program);
    if (outcome != nullptr) {
        *outcome = StartOutcome();
        outcome->kind = static_cast<StartOutcome::Kind>(report->kind);
        outcome->pid = report->pid;
        const std::size_t said = report->said_length <= kStartSaidLimit ? report->said_length : kStartSaidLimit;
        outcome->said.assign(report->said, said);
        if (outcome->kind == StartOutcome::Kind::ended) outcome->how_ended = describe_end(report->wait_status);
    }
    return Status();
}

}  // namespace

Status launch_hidden(const std::string &program) { return launch(program, nullptr, kHiddenExecWaitMs, nullptr); }

Status launch_and_await_start(const std::string &program, const StartWords &words, unsigned timeout_ms,
                              StartOutcome *outcome) {
    if (!valid_start_words(words) || outcome == nullptr) return Status(Errc::invalid, 0, "start-up channel words");
    return launch(program, &words, timeout_ms, outcome);
}

// ---- the program's end of the channel --------------------------------------

struct StartChannel::Impl {
    std::string ready_line;
    unique_fd channel;
};

StartChannel StartChannel::take(const StartWords &words) {
    StartChannel taken;
    const std::string &variable = words.variable;
    const char *value = std::getenv(variable.c_str());
    if (value == nullptr) return taken;
    // Only a socket at the standard error can be a starter's channel; a
    // terminal or a file is left as it is.
    struct stat st {};
    const bool is_socket = std::strcmp(value, kChannelIsStderr) == 0 && fstat(2, &st) == 0 && S_ISSOCK(st.st_mode);
    unsetenv(variable.c_str());
    if (!is_socket) return taken;
    unique_fd channel(fcntl(2, F_DUPFD_CLOEXEC, 3));
    if (!channel) return taken;
    unique_fd devnull(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (devnull) dup2(devnull.get(), 2);
    taken.impl_ = std::make_unique<Impl>();
    taken.impl_->ready_line = words.ready_line;
    taken.impl_->channel = std::move(channel);
    return taken;
}

StartChannel::StartChannel() = default;
StartChannel::~StartChannel() = default;
StartChannel::StartChannel(StartChannel &&) noexcept = default;
StartChannel &StartChannel::operator=(StartChannel &&) noexcept = default;

bool StartChannel::open() const { return impl_ != nullptr; }

void StartChannel::say(const std::string &line) {
    if (!impl_) return;
    if (line.find_first_of("\r\n") != std::string::npos) return;
    const std::string text = line + '\n';
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::send(impl_->channel.get(), p, left, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void StartChannel::ready() {
    if (impl_) say(impl_->ready_line);
    close();
}

void StartChannel::close() { impl_.reset(); }

}  // namespace platform
