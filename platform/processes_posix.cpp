// Processes, threads and termination on POSIX (Linux: /proc, pidfd). The
// hidden launch and its start-up channel are in launch_posix.cpp.
#include "processes.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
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
#include <utility>

#include "unique_fd.h"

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

Status process_image(int pid, ProcessImage *image) {
    image->path.clear();
    image->file = ProcessImage::File::unknown;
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
    // the process still runs the program from that path, and the kernel
    // says so.
    static const char kDeleted[] = " (deleted)";
    constexpr std::size_t kDeletedLength = sizeof kDeleted - 1;
    std::size_t len = static_cast<std::size_t>(n);
    image->file = ProcessImage::File::at_path;
    if (len > kDeletedLength && std::memcmp(target + len - kDeletedLength, kDeleted, kDeletedLength) == 0) {
        len -= kDeletedLength;
        image->file = ProcessImage::File::gone_from_path;
    }
    image->path.assign(target, len);
    return Status();
}

Status process_image_path(int pid, std::string *path) {
    ProcessImage image;
    Status status = process_image(pid, &image);
    *path = std::move(image.path);
    return status;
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

namespace {

// The first word of the cmdline file of a process ("/proc/<pid>/cmdline"):
// its argv[0], up to the first NUL.
Status first_command_word(const std::string &cmdline, const std::string &which, std::string *word) {
    word->clear();
    unique_fd fd(::open(cmdline.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return process_failure(errno, which);
    char buf[4097];
    ssize_t n = 0;
    do {
        n = ::read(fd.get(), buf, sizeof buf - 1);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return process_failure(errno, which);
    buf[n] = '\0';
    word->assign(buf);  // up to the first NUL
    // A process that has ended (a zombie) has no command line left.
    if (word->empty()) return Status(Errc::not_found, 0, which + " has no command line");
    return Status();
}

}  // namespace

Status process_start_path(int pid, std::string *path) {
    path->clear();
    if (pid <= 0) return Status(Errc::invalid, 0, "pid " + std::to_string(pid));
    const std::string which = "process " + std::to_string(pid);
    std::string word;
    Status read = first_command_word("/proc/" + std::to_string(pid) + "/cmdline", which, &word);
    if (!read.ok()) return read;
    if (word[0] != '/') return Status(Errc::not_supported, 0, which + " was started as " + word);
    *path = word;
    return Status();
}

Status own_start_path(std::string *path) {
    path->clear();
    std::string word;
    Status read = first_command_word("/proc/self/cmdline", "own process", &word);
    if (!read.ok()) return read;
    if (word[0] != '/') {
        // Started from a relative path, or through PATH: a word with no
        // slash was found there, and only the system knows where.
        if (word.find('/') == std::string::npos) return own_program_path(path);
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd) == nullptr) return os_failure(errno, "current directory");
        word = std::string(cwd) + "/" + word;
    }
    *path = word;
    return Status();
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
