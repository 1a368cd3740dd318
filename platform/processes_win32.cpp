// Processes, threads and termination on Windows, through the C runtime
// (_beginthread, signal, _getpid) and the process calls of the system and
// its process status library. The hidden launch and its start-up channel
// are in launch_win32.cpp.
#include "processes.h"

#include <windows.h>

#include <io.h>
#include <process.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "unique_handle.h"

namespace platform {

namespace {

// The longest program path asked of the system (its own limit for a path
// is 32767 characters).
constexpr std::size_t kMaxImagePath = 65536;

}  // namespace

int current_pid() { return _getpid(); }

// The reason is the system's, from the CreateThread call the runtime makes.
Status start_detached_thread(void (*fn)(void *), void *arg) {
    if (fn == nullptr) return Status(Errc::invalid, 0, "no thread function");
    SetLastError(ERROR_SUCCESS);
    const uintptr_t thread = _beginthread(fn, 0, arg);
    if (thread != static_cast<uintptr_t>(-1L) && thread != 0) return Status();
    const DWORD error = GetLastError();
    if (error == ERROR_SUCCESS) return Status(Errc::system, 0, "_beginthread");
    return os_failure(static_cast<int>(error), "_beginthread");
}

Status install_termination_handler(void (*handler)(int)) {
    if (handler == nullptr) return Status(Errc::invalid, 0, "no termination handler");
    if (std::signal(SIGTERM, handler) == SIG_ERR) return Status(Errc::system, 0, "signal(SIGTERM)");
    return Status();
}

void detach_from_starter() {
    // The runtime's streams, and the system's standard handles with them.
    // A failed reopen leaves a closed stream, which writes nothing either.
    (void)std::freopen("NUL", "r", stdin);
    (void)std::freopen("NUL", "w", stdout);
    (void)std::freopen("NUL", "w", stderr);
    SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdin))));
    SetStdHandle(STD_OUTPUT_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stdout))));
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stderr))));
}

namespace {

// The path of the program file process runs. The system keeps that path
// with the process, so asking costs one request; the main module's name
// (GetModuleFileNameEx) gives the same path but is read out of the
// process's own memory, several reads that each interrupt it, on every
// call a client makes. A name longer than the buffer is asked for again
// with a larger one, never cut short.
Status image_file_name(HANDLE process, std::string *path) {
    std::vector<char> buf(MAX_PATH * 4);
    for (;;) {
        DWORD got = static_cast<DWORD>(buf.size());
        if (QueryFullProcessImageNameA(process, 0, buf.data(), &got)) {
            path->assign(buf.data(), got);
            return Status();
        }
        const DWORD error = GetLastError();
        if (error != ERROR_INSUFFICIENT_BUFFER || buf.size() >= kMaxImagePath) {
            return os_failure(static_cast<int>(error), "image name");
        }
        buf.resize(buf.size() * 4);
    }
}

}  // namespace

Status process_image_path(int pid, std::string *path) {
    path->clear();
    if (pid <= 0) return Status(Errc::invalid, 0, "pid " + std::to_string(pid));
    const std::string which = "process " + std::to_string(pid);
    unique_handle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid)));
    if (!process) return process_failure(static_cast<int>(GetLastError()), which);
    // A process that has ended can still be opened while anyone holds a
    // handle to it; it no longer runs a program, so it counts as gone.
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process.get(), &exit_code)) return os_failure(static_cast<int>(GetLastError()), which);
    if (exit_code != STILL_ACTIVE) return Status(Errc::not_found, 0, which + " has ended");
    return image_file_name(process.get(), path);
}

Status process_image(int pid, ProcessImage *image) {
    image->file = ProcessImage::File::unknown;
    return process_image_path(pid, &image->path);
}

Status comparable_image_path(const std::string &path, std::string *comparable) {
    comparable->clear();
    if (path.empty()) return Status(Errc::invalid, 0, "no program path");
    *comparable = path;
    return Status();
}

Status process_image_identity(int, FileIdentity *) { return Status(Errc::not_supported); }

// The system names a process's image by the path it was created from, and
// keeps that name when the file is renamed since.
Status process_start_path(int pid, std::string *path) { return process_image_path(pid, path); }

Status own_start_path(std::string *path) { return own_program_path(path); }

Status own_program_path(std::string *path) {
    path->clear();
    std::vector<char> buf(MAX_PATH * 4);
    for (;;) {
        // A name that fills the buffer was cut short: asked again with a
        // larger one.
        const DWORD n = GetModuleFileNameA(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
        if (n == 0) return os_failure(static_cast<int>(GetLastError()), "own program");
        if (n < buf.size()) {
            path->assign(buf.data(), n);
            return Status();
        }
        if (buf.size() >= kMaxImagePath) return Status(Errc::path_too_long, 0, "own program");
        buf.resize(buf.size() * 4);
    }
}

Status own_program_identity(FileIdentity *id) {
    struct Kept {
        Status status;
        FileIdentity id;
    };
    static const Kept kept = [] {
        Kept k;
        std::string program;
        k.status = own_program_path(&program);
        if (k.status.ok()) k.status = file_identity(program, &k.id);
        return k;
    }();
    *id = kept.id;
    return kept.status;
}

// ---- processes held on to ------------------------------------------------

struct ProcessRef::Impl {
    int pid = 0;
    unique_handle process;  // keeps the id from being given to another process
};

Status ProcessRef::open(int pid, ProcessRef *out) {
    if (pid <= 0) return Status(Errc::invalid, 0, "pid " + std::to_string(pid));
    unique_handle process(
        OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid)));
    if (!process) return process_failure(static_cast<int>(GetLastError()), "process " + std::to_string(pid));
    DWORD code = 0;
    if (!GetExitCodeProcess(process.get(), &code) || code != STILL_ACTIVE) {
        return Status(Errc::not_found, 0, "process " + std::to_string(pid));
    }
    out->impl_ = std::make_unique<Impl>();
    out->impl_->pid = pid;
    out->impl_->process = std::move(process);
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
    if (wait_exit(0).ok()) return Status(Errc::not_found, 0, "process " + std::to_string(impl_->pid) + " has ended");
    return image_file_name(impl_->process.get(), path);
}

Status ProcessRef::terminate() const { return Status(Errc::not_supported); }

Status ProcessRef::ask_to_stop(const std::string &stop_event) const {
    if (!impl_) return Status(Errc::invalid);
    return request_stop(stop_event);
}

Status ProcessRef::wait_exit(unsigned timeout_ms) const {
    if (!impl_) return Status(Errc::invalid);
    switch (WaitForSingleObject(impl_->process.get(), timeout_ms)) {
        case WAIT_OBJECT_0: return Status();
        case WAIT_TIMEOUT: return Status(Errc::timed_out, 0, "process " + std::to_string(impl_->pid));
        default: return os_failure(static_cast<int>(GetLastError()), "wait");
    }
}

namespace {

// What the thread that waits for a stop request needs.
struct StopWait {
    unique_handle event;
    void (*handler)(int);
};

// The thread: waits until the event is set, then runs the handler as the
// termination signal would.
void wait_for_stop_request(void *raw) {
    std::unique_ptr<StopWait> wait(static_cast<StopWait *>(raw));
    if (WaitForSingleObject(wait->event.get(), INFINITE) == WAIT_OBJECT_0) wait->handler(SIGTERM);
}

}  // namespace

Status listen_for_stop_requests(const std::string &name, const AccessPolicy &policy, void (*handler)(int)) {
    if (handler == nullptr || policy.security_attributes == nullptr) return Status(Errc::invalid);
    // Manual reset: every process of the user that listens under the name
    // sees the request.
    unique_handle event(
        CreateEventA(static_cast<SECURITY_ATTRIBUTES *>(policy.security_attributes), TRUE, FALSE, name.c_str()));
    if (!event) return os_failure(static_cast<int>(GetLastError()), name);
    auto *wait = new (std::nothrow) StopWait{std::move(event), handler};
    if (wait == nullptr) return Status(Errc::system, 0, "out of memory");
    const Status started = start_detached_thread(wait_for_stop_request, wait);
    if (!started.ok()) delete wait;
    return started;
}

Status request_stop(const std::string &name) {
    unique_handle event(OpenEventA(EVENT_MODIFY_STATE, FALSE, name.c_str()));
    if (!event) return os_failure(static_cast<int>(GetLastError()), name);
    if (!SetEvent(event.get())) return os_failure(static_cast<int>(GetLastError()), name);
    return Status();
}

}  // namespace platform
