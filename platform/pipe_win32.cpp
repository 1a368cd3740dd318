// Message pipes on Windows: a named pipe in message mode, created with the
// fixed instance parameters and opened by the client with the plain Win32
// calls. See pipe.h for the contract.
#include "pipe.h"

#include <windows.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "unique_handle.h"

namespace platform {

namespace {

// The fixed instance parameters.
constexpr DWORD kOpenMode = PIPE_ACCESS_DUPLEX;
constexpr DWORD kPipeMode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT;
constexpr DWORD kMaxInstances = PIPE_UNLIMITED_INSTANCES;
constexpr DWORD kBufferSize = 4096;
constexpr DWORD kDefaultTimeoutMs = 5000;

// How often an open that finds the free instance taken by another client
// waits for the next one and tries again. Every such wait blocks until an
// instance is free, so this bounds a run of lost races, not a spin; many
// clients at once can make one of them lose that race many times in a row.
constexpr int kBusyRetries = 1000;

// The shortest wait for the next free instance after a lost race. The last
// wait() may have been a probe of a millisecond, which said only that the
// pipe exists: with many clients at once, the next free instance can take
// longer than that, and the open must not fail for it.
constexpr DWORD kBusyWaitFloorMs = kDefaultTimeoutMs;

// The largest count one ReadFile or WriteFile call takes.
constexpr std::size_t kMaxIo = 0xFFFFFFFFu;

// The status of the failed Win32 call just made.
Status last_failure(const std::string &detail = std::string()) {
    return endpoint_failure(static_cast<int>(GetLastError()), detail);
}

// What the instances of one address in this process share: whether they
// still take clients, and the threads blocked in their connect(), so that
// stop_accepting can wake them.
struct Gate {
    std::mutex mutex;
    bool stopped = false;
    std::set<HANDLE> waiting;  // real handles of the threads in connect()
};

// The gates of this process by address, as long as an instance uses one.
struct Gates {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Gate>> by_address;
};

Gates &gates() {
    static Gates *instance = new Gates;  // never destroyed: workers may outlive main
    return *instance;
}

// The gate of address, made when no instance holds one; null with make
// false when there is none.
std::shared_ptr<Gate> gate_of(const std::string &address, bool make) {
    Gates &g = gates();
    std::lock_guard<std::mutex> lock(g.mutex);
    std::shared_ptr<Gate> gate = g.by_address[address].lock();
    if (!gate && make) {
        gate = std::make_shared<Gate>();
        g.by_address[address] = gate;
    }
    return gate;
}

// A real handle of the calling thread, for cancelling its blocking call.
unique_handle current_thread() {
    HANDLE h = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &h, 0, FALSE, DUPLICATE_SAME_ACCESS);
    return unique_handle(h);
}

}  // namespace

Status check_endpoint(const std::string &address) {
    return gate_of(address, false) ? Status() : Status(Errc::invalid, 0, "no instance of " + address);
}

Status restore_endpoint(const std::string &, const AccessPolicy &) { return Status(Errc::not_supported); }

void stop_accepting(const std::string &address) {
    const std::shared_ptr<Gate> gate = gate_of(address, false);
    if (!gate) return;
    std::unique_lock<std::mutex> lock(gate->mutex);
    gate->stopped = true;
    // A thread may be about to enter ConnectNamedPipe when it is cancelled:
    // the cancel is repeated until every waiting thread has left, bounded
    // in case one never does.
    for (int round = 0; round < 500 && !gate->waiting.empty(); ++round) {
        for (HANDLE thread : gate->waiting) CancelSynchronousIo(thread);
        lock.unlock();
        Sleep(10);
        lock.lock();
    }
}

// ---- server instance --------------------------------------------------------

struct PipeInstance::Impl {
    unique_handle pipe;
    std::shared_ptr<Gate> gate;
    bool connected = false;  // between a successful connect() and disconnect()
};

Status PipeInstance::create(const std::string &address, const AccessPolicy &policy, PipeInstance *out,
                            int *holder_pid) {
    if (holder_pid != nullptr) *holder_pid = 0;
    // Without the owner-only attributes the pipe would get the default
    // DACL, which lets other users read, so no instance is made.
    if (policy.security_attributes == nullptr) return Status(Errc::invalid, 0, "no security attributes");
    auto *security = static_cast<SECURITY_ATTRIBUTES *>(policy.security_attributes);
    unique_handle pipe(CreateNamedPipeA(address.c_str(), kOpenMode, kPipeMode, kMaxInstances, kBufferSize, kBufferSize,
                                        kDefaultTimeoutMs, security));
    if (!pipe) return last_failure(address);
    auto impl = std::make_unique<Impl>();
    impl->pipe = std::move(pipe);
    impl->gate = gate_of(address, true);
    *out = PipeInstance(std::move(impl));
    return Status();
}

Status PipeInstance::take_over(const std::string &address, const AccessPolicy &policy, PipeInstance *out) {
    return create(address, policy, out);
}

PipeInstance::PipeInstance() = default;
PipeInstance::PipeInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeInstance::~PipeInstance() = default;
PipeInstance::PipeInstance(PipeInstance &&) noexcept = default;
PipeInstance &PipeInstance::operator=(PipeInstance &&) noexcept = default;

bool PipeInstance::valid() const { return impl_ != nullptr; }

Status PipeInstance::connect() {
    if (!impl_) return Status(Errc::invalid);
    Gate &gate = *impl_->gate;
    unique_handle self = current_thread();
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        if (gate.stopped) {
            // A client that connected before the stop is still served;
            // waiting for a new one would never end.
            if (!PeekNamedPipe(impl_->pipe.get(), nullptr, 0, nullptr, nullptr, nullptr)) {
                return Status(Errc::stopped);
            }
            impl_->connected = true;
            return Status();
        }
        gate.waiting.insert(self.get());
    }
    const bool connected = ConnectNamedPipe(impl_->pipe.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    const DWORD error = GetLastError();
    bool stopped = false;
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.waiting.erase(self.get());
        stopped = gate.stopped;
    }
    // A client that connected before the stop is still served.
    if (connected) {
        impl_->connected = true;
        return Status();
    }
    if (stopped) return Status(Errc::stopped);
    return os_failure(static_cast<int>(error), "ConnectNamedPipe");
}

Status PipeInstance::read(char *buf, std::size_t max, std::size_t *got, bool *message_done) {
    *got = 0;
    *message_done = false;
    if (!impl_) return Status(Errc::invalid);
    if (max > kMaxIo) return Status(Errc::too_large);
    DWORD n = 0;
    if (ReadFile(impl_->pipe.get(), buf, static_cast<DWORD>(max), &n, nullptr)) {
        *got = n;
        *message_done = true;
        return Status();
    }
    if (GetLastError() == ERROR_MORE_DATA) {
        *got = n;
        return Status();
    }
    return last_failure();
}

Status PipeInstance::write(const char *data, std::size_t size) {
    if (!impl_) return Status(Errc::invalid);
    if (size > kMaxIo) return Status(Errc::too_large);
    DWORD n = 0;
    if (!WriteFile(impl_->pipe.get(), data, static_cast<DWORD>(size), &n, nullptr)) return last_failure();
    if (n != size) return Status(Errc::system, 0, "short write");
    return Status();
}

Status PipeInstance::flush() {
    if (!impl_) return Status(Errc::invalid);
    if (FlushFileBuffers(impl_->pipe.get())) return Status();
    // A client that has gone reads nothing more: the flush is over, as it
    // is when the client has read everything (ERROR_BROKEN_PIPE, say).
    const Status failure = last_failure("FlushFileBuffers");
    return failure.code() == Errc::peer_gone ? Status() : failure;
}

Status PipeInstance::disconnect() {
    if (!impl_) return Status(Errc::invalid);
    impl_->connected = false;
    return DisconnectNamedPipe(impl_->pipe.get()) ? Status() : last_failure("DisconnectNamedPipe");
}

Status PipeInstance::finish() {
    // DisconnectNamedPipe throws away what the client has not read yet.
    Status flushed = flush();
    Status ended = disconnect();
    return flushed.ok() ? ended : flushed;
}

bool PipeInstance::one_server_per_address() { return false; }

Status PipeInstance::peer_pid(int *pid) const {
    *pid = 0;
    if (!impl_ || !impl_->connected) return Status(Errc::invalid);
    ULONG id = 0;
    if (!GetNamedPipeClientProcessId(impl_->pipe.get(), &id)) return last_failure("GetNamedPipeClientProcessId");
    *pid = static_cast<int>(id);
    return Status();
}

void PipeInstance::close() { impl_.reset(); }

// ---- client -------------------------------------------------------------------

struct PipeClient::Impl {
    std::string address;
    unique_handle pipe;
    DWORD wait_ms = NMPWAIT_USE_DEFAULT_WAIT;  // what the last wait() allowed
};

PipeClient::PipeClient(std::string address, const AccessPolicy & /*policy*/) : impl_(std::make_unique<Impl>()) {
    impl_->address = std::move(address);
}
PipeClient::~PipeClient() = default;
PipeClient::PipeClient(PipeClient &&) noexcept = default;
PipeClient &PipeClient::operator=(PipeClient &&) noexcept = default;

Status PipeClient::wait(unsigned timeout_ms) {
    if (!impl_) return Status(Errc::invalid);
    impl_->wait_ms = timeout_ms;
    return WaitNamedPipeA(impl_->address.c_str(), timeout_ms) ? Status() : last_failure(impl_->address);
}

Status PipeClient::open() {
    if (!impl_) return Status(Errc::invalid);
    if (impl_->pipe) return Status();
    for (int retry = 0;; ++retry) {
        // The client end keeps the default byte read mode.
        impl_->pipe.reset(
            CreateFileA(impl_->address.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (impl_->pipe) return Status();
        const Status failure = last_failure(impl_->address);
        // Between a wait that saw a free instance and this open, another
        // client may have taken it: wait for the next one and try again.
        if (failure.code() != Errc::busy || retry == kBusyRetries) return failure;
        const DWORD wait_ms = impl_->wait_ms == NMPWAIT_USE_DEFAULT_WAIT ? impl_->wait_ms
                                                                         : std::max(impl_->wait_ms, kBusyWaitFloorMs);
        if (!WaitNamedPipeA(impl_->address.c_str(), wait_ms)) return last_failure(impl_->address);
    }
}

Status PipeClient::write(const char *data, std::size_t size, std::size_t *written) {
    *written = 0;
    if (!impl_ || !impl_->pipe) return Status(Errc::invalid);
    if (size > kMaxIo) return Status(Errc::too_large);
    DWORD n = 0;
    const BOOL ok = WriteFile(impl_->pipe.get(), data, static_cast<DWORD>(size), &n, nullptr);
    *written = n;
    return ok ? Status() : last_failure();
}

Status PipeClient::read(char *buf, std::size_t max, std::size_t *got) {
    *got = 0;
    if (!impl_ || !impl_->pipe) return Status(Errc::invalid);
    if (max > kMaxIo) return Status(Errc::too_large);
    DWORD n = 0;
    const BOOL ok = ReadFile(impl_->pipe.get(), buf, static_cast<DWORD>(max), &n, nullptr);
    *got = n;
    // In byte mode a longer message reports ERROR_MORE_DATA with the first
    // max bytes read; the rest waits for the next read.
    if (ok || GetLastError() == ERROR_MORE_DATA) return Status();
    return last_failure();
}

Status PipeClient::peer_pid(int *pid) const {
    *pid = 0;
    if (!impl_ || !impl_->pipe) return Status(Errc::invalid);
    ULONG id = 0;
    if (!GetNamedPipeServerProcessId(impl_->pipe.get(), &id)) return last_failure("GetNamedPipeServerProcessId");
    *pid = static_cast<int>(id);
    return Status();
}

void PipeClient::close() {
    if (impl_) impl_->pipe.reset();
}

const std::string &PipeClient::address() const {
    static const std::string moved_from;
    return impl_ ? impl_->address : moved_from;
}

}  // namespace platform
