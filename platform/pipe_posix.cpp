// Both ends of the POSIX pipe: a server instance is one accepted connection
// of the shared listener, a client is one connected socket; both read
// through the same message framing.
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <linux/sockios.h>

#include <algorithm>
#include <cerrno>

#include "pipe_posix_internal.h"

namespace platform {

using posix_pipe::Listener;
using posix_pipe::MessageReader;

// ---- server instance --------------------------------------------------------

struct PipeInstance::Impl {
    std::shared_ptr<Listener> listener;
    unique_fd conn;
    MessageReader reader;
};

Status PipeInstance::create(const std::string &address, const AccessPolicy &policy, PipeInstance *out,
                            int *holder_pid) {
    std::shared_ptr<Listener> listener;
    Status status = posix_pipe::share_listener(address, policy, holder_pid, &listener);
    if (!status.ok()) return status;
    auto impl = std::make_unique<Impl>();
    impl->listener = std::move(listener);
    *out = PipeInstance(std::move(impl));
    return Status();
}

Status PipeInstance::take_over(const std::string &address, const AccessPolicy &policy, PipeInstance *out) {
    std::shared_ptr<Listener> listener;
    Status status = posix_pipe::take_over_listener(address, policy, &listener);
    if (!status.ok()) return status;
    auto impl = std::make_unique<Impl>();
    impl->listener = std::move(listener);
    *out = PipeInstance(std::move(impl));
    return Status();
}

Status check_endpoint(const std::string &address) {
    const std::shared_ptr<Listener> listener = posix_pipe::find_listener(address);
    return listener ? listener->check_endpoint() : Status(Errc::invalid, 0, "no instance of " + address);
}

Status restore_endpoint(const std::string &address, const AccessPolicy &policy) {
    const std::shared_ptr<Listener> listener = posix_pipe::find_listener(address);
    return listener ? listener->restore(policy) : Status(Errc::invalid, 0, "no instance of " + address);
}

void stop_accepting(const std::string &address) {
    if (const std::shared_ptr<Listener> listener = posix_pipe::find_listener(address)) listener->stop();
}

PipeInstance::PipeInstance() = default;
PipeInstance::PipeInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PipeInstance::~PipeInstance() = default;
PipeInstance::PipeInstance(PipeInstance &&) noexcept = default;
PipeInstance &PipeInstance::operator=(PipeInstance &&) noexcept = default;

bool PipeInstance::valid() const { return impl_ != nullptr; }

Status PipeInstance::connect() {
    if (!impl_) return Status(Errc::invalid);
    if (impl_->conn) return Status();  // already connected, as ERROR_PIPE_CONNECTED reports
    Status status = impl_->listener->accept(&impl_->conn);
    impl_->reader.reset();
    return status;
}

Status PipeInstance::read(char *buf, std::size_t max, std::size_t *got, bool *message_done) {
    *got = 0;
    *message_done = false;
    if (!impl_ || !impl_->conn) return Status(Errc::invalid);
    return impl_->reader.read(impl_->conn.get(), buf, max, got, message_done);
}

Status PipeInstance::write(const char *data, std::size_t size) {
    if (!impl_ || !impl_->conn) return Status(Errc::invalid);
    return posix_pipe::send_message(impl_->conn.get(), data, size);
}

Status PipeInstance::flush() {
    if (!impl_ || !impl_->conn) return Status(Errc::invalid);
    const int fd = impl_->conn.get();
    // A Unix socket's sent bytes stay charged to the sender until the peer
    // has read them, so an empty output queue means "read". The kernel has
    // no wake-up for that moment, so the queue is looked at again after a
    // pause that doubles up to a second: a client that reads promptly is
    // seen within a millisecond or two, and one that never reads costs a
    // wake-up a second. A client that closes or shuts its end wakes the
    // poll at once, which is the common case.
    int pause_ms = 1;
    for (;;) {
        int queued = 0;
        if (::ioctl(fd, SIOCOUTQ, &queued) != 0) return os_failure(errno, "SIOCOUTQ");
        if (queued == 0) return Status();
        pollfd p{fd, POLLRDHUP, 0};
        const int n = ::poll(&p, 1, pause_ms);
        if (n < 0 && errno != EINTR) return os_failure(errno, "poll");
        if (n > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return Status();  // the client has gone; nothing more will be read
        }
        pause_ms = std::min(pause_ms * 2, 1000);
    }
}

Status PipeInstance::disconnect() {
    if (!impl_ || !impl_->conn) return Status(Errc::invalid);
    // Closing ends the connection: its descriptor is this process's only
    // one (close-on-exec keeps started programs from holding it).
    impl_->conn.reset();
    impl_->reader.reset();
    return Status();
}

Status PipeInstance::finish() {
    // The answer already sits in the client's receive queue: closing leaves
    // it there for the client to read before it sees the end.
    return disconnect();
}

bool PipeInstance::one_server_per_address() { return true; }

Status PipeInstance::peer_pid(int *pid) const {
    *pid = 0;
    if (!impl_ || !impl_->conn) return Status(Errc::invalid);
    posix_pipe::Peer peer;
    Status status = posix_pipe::peer_of(impl_->conn.get(), &peer);
    if (status.ok()) *pid = static_cast<int>(peer.pid);
    return status;
}

void PipeInstance::close() { impl_.reset(); }

// ---- client -------------------------------------------------------------------

struct PipeClient::Impl {
    std::string address;
    uid_t server_uid = 0;
    unique_fd conn;
    bool opened = false;
    MessageReader reader;

    void reset() {
        conn.reset();
        opened = false;
        reader.reset();
    }
};

PipeClient::PipeClient(std::string address, const AccessPolicy &policy) : impl_(std::make_unique<Impl>()) {
    impl_->address = std::move(address);
    impl_->server_uid = static_cast<uid_t>(policy.uid);
}
PipeClient::~PipeClient() = default;
PipeClient::PipeClient(PipeClient &&) noexcept = default;
PipeClient &PipeClient::operator=(PipeClient &&) noexcept = default;

Status PipeClient::wait(unsigned timeout_ms) {
    if (!impl_) return Status(Errc::invalid);
    impl_->reset();
    sockaddr_un addr{};
    Status status = posix_pipe::socket_address(impl_->address, &addr);
    if (!status.ok()) return status;
    // A time-out of 0 asks for the pipe's default, as with WaitNamedPipe.
    return posix_pipe::connect_socket(addr, timeout_ms == 0 ? posix_pipe::kDefaultWaitMs : timeout_ms, &impl_->conn);
}

Status PipeClient::open() {
    if (!impl_) return Status(Errc::invalid);
    if (impl_->opened) return Status();
    if (!impl_->conn) {
        sockaddr_un addr{};
        Status status = posix_pipe::socket_address(impl_->address, &addr);
        if (!status.ok()) return status;
        status = posix_pipe::connect_socket(addr, 0, &impl_->conn);
        if (!status.ok()) return status;
    }
    // A socket that another user listens on gets nothing from us.
    posix_pipe::Peer peer;
    Status status = posix_pipe::peer_of(impl_->conn.get(), &peer);
    if (status.ok() && peer.uid != impl_->server_uid) {
        status = Status(Errc::other_user, 0, "server of uid " + std::to_string(peer.uid));
    }
    if (!status.ok()) {
        impl_->reset();
        return status;
    }
    impl_->opened = true;
    return Status();
}

Status PipeClient::write(const char *data, std::size_t size, std::size_t *written) {
    *written = 0;
    if (!impl_ || !impl_->opened) return Status(Errc::invalid);
    Status status = posix_pipe::send_message(impl_->conn.get(), data, size);
    if (status.ok()) *written = size;
    return status;
}

Status PipeClient::read(char *buf, std::size_t max, std::size_t *got) {
    *got = 0;
    if (!impl_ || !impl_->opened) return Status(Errc::invalid);
    bool message_done = false;
    return impl_->reader.read(impl_->conn.get(), buf, max, got, &message_done);
}

Status PipeClient::peer_pid(int *pid) const {
    *pid = 0;
    if (!impl_ || !impl_->opened) return Status(Errc::invalid);
    posix_pipe::Peer peer;
    Status status = posix_pipe::peer_of(impl_->conn.get(), &peer);
    if (status.ok()) *pid = static_cast<int>(peer.pid);
    return status;
}

void PipeClient::close() {
    if (impl_) impl_->reset();
}

const std::string &PipeClient::address() const {
    static const std::string moved_from;
    return impl_ ? impl_->address : moved_from;
}

}  // namespace platform
