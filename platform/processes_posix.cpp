// Processes, threads and termination on POSIX (Linux: /proc, close_range).
#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "unique_fd.h"

extern char **environ;

namespace platform {

namespace {

// Owns a pthread attribute object.
class ThreadAttributes {
public:
    ThreadAttributes() : ok_(pthread_attr_init(&attr_) == 0) {}
    ~ThreadAttributes() {
        if (ok_) pthread_attr_destroy(&attr_);
    }
    ThreadAttributes(const ThreadAttributes &) = delete;
    ThreadAttributes &operator=(const ThreadAttributes &) = delete;
    bool ok() const { return ok_; }
    pthread_attr_t *get() { return &attr_; }

private:
    pthread_attr_t attr_;
    bool ok_;
};

struct ThreadStart {
    void (*fn)(void *);
    void *arg;
};

// The pthread entry: takes the start record over and runs fn(arg).
void *run_thread(void *raw) {
    ThreadStart start = *static_cast<ThreadStart *>(raw);
    delete static_cast<ThreadStart *>(raw);
    start.fn(start.arg);
    return nullptr;
}

// ---- Termination ---------------------------------------------------------

std::atomic<void (*)(int)> termination_handler{nullptr};
std::mutex termination_mutex;
bool termination_thread_running = false;

sigset_t termination_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    return set;
}

// The dedicated thread: takes every SIGTERM with sigwait and runs the
// handler on an ordinary thread, where it may trace, lock and exit.
void wait_for_termination(void *) {
    sigset_t set = termination_set();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        void (*handler)(int) = termination_handler.load();
        if (handler != nullptr) handler(sig);
    }
}

// ---- Detached launch -----------------------------------------------------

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

// Everything the two forked processes need, prepared before the fork so
// that they only make system calls.
struct LaunchPlan {
    const char *path;
    char *argv[2];
    int devnull;
    int exec_read;     // the intermediate child learns the exec outcome here
    int exec_write;    // the program's end: an errno, or closed by the exec
    int result_read;   // the caller learns the outcome here
    int result_write;  // the intermediate child's end
    int max_fd;        // bound for closing descriptors without close_range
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

// Async-signal-safe: waits for the one child pid, retrying interruptions.
void reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// Async-signal-safe: closes every descriptor above 2 except keep (> 2).
void close_inherited(int keep, int max_fd) {
    bool below = keep == 3 || close_range(3, static_cast<unsigned>(keep - 1), 0) == 0;
    bool above = close_range(static_cast<unsigned>(keep + 1), ~0U, 0) == 0;
    if (below && above) return;
    for (int fd = 3; fd < max_fd; ++fd) {
        if (fd != keep) ::close(fd);
    }
}

// The program's side, in the grandchild: a clean signal state, /dev/null
// on the standard streams, nothing else inherited, then the exec. On any
// failure the errno goes back through exec_write and the process ends.
[[noreturn]] void exec_program(const LaunchPlan &plan) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    for (int target = 0; target <= 2; ++target) {
        if (dup2(plan.devnull, target) < 0) {
            int err = errno;
            write_all(plan.exec_write, &err, sizeof err);
            _exit(127);
        }
    }
    close_inherited(plan.exec_write, plan.max_fd);
    sigset_t none;
    sigemptyset(&none);
    pthread_sigmask(SIG_SETMASK, &none, nullptr);
    execve(plan.path, plan.argv, environ);
    int err = errno;
    write_all(plan.exec_write, &err, sizeof err);
    _exit(127);
}

// The intermediate child: leaves the caller's session, starts the program
// as its own child and waits only for the exec outcome. A program that
// failed to execute is reaped here, so nothing is left behind; a running
// one is orphaned when this process ends and adopted by init. The errno
// (0 for success) goes to the caller through result_write.
[[noreturn]] void run_intermediate(const LaunchPlan &plan) {
    ::close(plan.result_read);
    setsid();
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(SIGCHLD, &dfl, nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        write_all(plan.result_write, &err, sizeof err);
        _exit(1);
    }
    if (pid == 0) {
        ::close(plan.exec_read);
        ::close(plan.result_write);
        exec_program(plan);
    }
    ::close(plan.exec_write);
    int err = 0;
    ssize_t n = read_full(plan.exec_read, &err, sizeof err);
    if (n == static_cast<ssize_t>(sizeof err)) {
        reap(pid);
    } else if (n != 0) {
        err = EIO;
    }
    write_all(plan.result_write, &err, sizeof err);
    _exit(0);
}

// The highest descriptor number worth closing when close_range is missing.
int descriptor_limit() {
    struct rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 16;
    if (limit.rlim_cur > (1u << 20)) return 1 << 20;
    return static_cast<int>(limit.rlim_cur);
}

}  // namespace

int current_pid() { return static_cast<int>(getpid()); }

Status start_detached_thread(void (*fn)(void *), void *arg) {
    if (fn == nullptr) return Status(Errc::invalid, 0, "no thread function");
    ThreadAttributes attributes;
    if (!attributes.ok()) return Status(Errc::system, 0, "thread attributes");
    int rc = pthread_attr_setdetachstate(attributes.get(), PTHREAD_CREATE_DETACHED);
    if (rc != 0) return os_failure(rc, "thread attributes");
    auto *start = new (std::nothrow) ThreadStart{fn, arg};
    if (start == nullptr) return Status(Errc::system, 0, "out of memory");
    pthread_t thread;
    rc = pthread_create(&thread, attributes.get(), run_thread, start);
    if (rc != 0) {
        delete start;
        return os_failure(rc, "pthread_create");
    }
    return Status();
}

Status install_termination_handler(void (*handler)(int)) {
    if (handler == nullptr) return Status(Errc::invalid, 0, "no termination handler");
    termination_handler.store(handler);
    std::lock_guard<std::mutex> lock(termination_mutex);
    if (termination_thread_running) return Status();
    sigset_t set = termination_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    Status started = start_detached_thread(wait_for_termination, nullptr);
    termination_thread_running = started.ok();
    // Without the waiting thread a blocked SIGTERM would never be taken;
    // leave the signal's default action in force instead.
    if (!termination_thread_running) pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return started;
}

// Nothing of the starter's is held: see processes.h.
void detach_from_starter() {}

Status launch_hidden(const std::string &program) {
    if (program.empty()) return Status(Errc::not_found, ENOENT, "no program");
    unique_fd devnull = above_standard(unique_fd(open("/dev/null", O_RDWR | O_CLOEXEC)));
    unique_fd exec_read, exec_write, result_read, result_write;
    if (!devnull || !make_pipe(&exec_read, &exec_write) || !make_pipe(&result_read, &result_write)) {
        return os_failure(errno, "launch set-up");
    }
    LaunchPlan plan{program.c_str(),    {const_cast<char *>(program.c_str()), nullptr},
                    devnull.get(),      exec_read.get(),
                    exec_write.get(),   result_read.get(),
                    result_write.get(), descriptor_limit()};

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
    int err = 0;
    if (read_full(result_read.get(), &err, sizeof err) != static_cast<ssize_t>(sizeof err)) err = EIO;
    reap(pid);
    if (err != 0) return os_failure(err, program);
    return Status();
}

Status process_image_path(int pid, std::string *path) {
    path->clear();
    if (pid <= 0) return Status(Errc::invalid, 0, "pid " + std::to_string(pid));
    char link[32];
    std::snprintf(link, sizeof link, "/proc/%d/exe", pid);
    // The kernel reports a path of at most a page, so one read into a
    // page-sized buffer takes it whole; a full buffer would be a path cut
    // short, which is refused rather than reported.
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    if (n < 0) return process_failure(errno, "process " + std::to_string(pid));
    if (static_cast<std::size_t>(n) >= sizeof target) {
        return Status(Errc::path_too_long, 0, "program of process " + std::to_string(pid));
    }
    // The program file was removed or replaced since the process started:
    // the process still runs the program from that path.
    static const char kDeleted[] = " (deleted)";
    constexpr std::size_t kDeletedLength = sizeof kDeleted - 1;
    std::size_t len = static_cast<std::size_t>(n);
    if (len > kDeletedLength && std::memcmp(target + len - kDeletedLength, kDeleted, kDeletedLength) == 0) {
        len -= kDeletedLength;
    }
    path->assign(target, len);
    return Status();
}

Status comparable_image_path(const std::string &path, std::string *comparable) {
    comparable->clear();
    if (path.empty()) return Status(Errc::invalid, 0, "no program path");
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return os_failure(errno, path);
    comparable->assign(resolved.get());
    return Status();
}

Status process_image_identity(int pid, FileIdentity *id) {
    if (pid <= 0) return Status(Errc::invalid, 0, "pid " + std::to_string(pid));
    return file_identity("/proc/" + std::to_string(pid) + "/exe", id);
}

Status own_program_path(std::string *path) { return process_image_path(current_pid(), path); }

Status own_program_identity(FileIdentity *id) { return file_identity("/proc/self/exe", id); }

// ---- processes held on to ------------------------------------------------

struct ProcessRef::Impl {
    int pid = 0;
    unique_fd pidfd;  // refers to this process for as long as it is open
};

Status ProcessRef::open(int pid, ProcessRef *out) {
    if (pid <= 0) return Status(Errc::invalid, 0, "pid " + std::to_string(pid));
    unique_fd fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!fd) return process_failure(errno, "process " + std::to_string(pid));
    out->impl_ = std::make_unique<Impl>();
    out->impl_->pid = pid;
    out->impl_->pidfd = std::move(fd);
    return Status();
}

ProcessRef::ProcessRef() = default;
ProcessRef::~ProcessRef() = default;
ProcessRef::ProcessRef(ProcessRef &&) noexcept = default;
ProcessRef &ProcessRef::operator=(ProcessRef &&) noexcept = default;

int ProcessRef::pid() const { return impl_ ? impl_->pid : 0; }

Status ProcessRef::image_path(std::string *path) const {
    path->clear();
    if (!impl_) return Status(Errc::invalid);
    Status read = process_image_path(impl_->pid, path);
    // The path read belongs to the process held only while it has not
    // ended: after that its id may name another process.
    if (wait_exit(0).ok()) {
        path->clear();
        return Status(Errc::not_found, 0, "process " + std::to_string(impl_->pid) + " has ended");
    }
    return read;
}

Status ProcessRef::terminate() const {
    if (!impl_) return Status(Errc::invalid);
    if (::syscall(SYS_pidfd_send_signal, impl_->pidfd.get(), SIGTERM, nullptr, 0) != 0) {
        return process_failure(errno, "process " + std::to_string(impl_->pid));
    }
    return Status();
}

Status ProcessRef::ask_to_stop(const std::string & /*stop_event*/) const { return terminate(); }

Status ProcessRef::wait_exit(unsigned timeout_ms) const {
    if (!impl_) return Status(Errc::invalid);
    // A pidfd becomes readable once its process has ended.
    pollfd p{impl_->pidfd.get(), POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, static_cast<int>(timeout_ms));
        if (n > 0) return Status();
        if (n == 0) return Status(Errc::timed_out, 0, "process " + std::to_string(impl_->pid));
        if (errno != EINTR) return os_failure(errno, "poll");
    }
}

Status listen_for_stop_requests(const std::string &, const AccessPolicy &, void (*)(int)) {
    return Status(Errc::not_supported);
}

Status request_stop(const std::string &) { return Status(Errc::not_supported); }

}  // namespace platform
