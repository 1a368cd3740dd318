// The listening side of the POSIX pipe: binding a socket owner-only, telling
// a crashed server's socket file from a live one, and the one listener per
// address that all instances of that address in a process share.
//
// Owner only, in three layers: the folder must be private to the user (a
// real directory, owned by the uid, no group or other permission); the
// socket file is made with the policy's mode without touching the
// process-wide umask (the socket's own inode mode is set with fchmod before
// bind, which Linux gives the bound file, masked by the umask; chmod after
// bind then sets the exact mode, and lstat verifies mode and owner before
// listen, so no client can connect before the check); and every client's
// credentials are checked against the policy's uid before it is served.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <utility>

#include "pipe_posix_internal.h"

namespace platform::posix_pipe {
namespace {

// Connections the kernel queues before the server accepts them.
constexpr int kBacklog = 128;

// What lies at a socket path that bind found taken.
enum class Occupant { stale_socket, live_listener, other };

// Tells a crashed server's socket file from a live one by trying to connect
// (without waiting): refused means nobody listens behind it. The probe of a
// live listener shows up there as a client that sends nothing and closes.
Occupant examine_occupant(const sockaddr_un &addr) {
    struct stat st{};
    if (::lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return Occupant::other;
    unique_fd probe;
    const Status status = connect_socket(addr, 0, &probe);
    if (status.ok() || status.code() == Errc::busy) return Occupant::live_listener;
    if (status.os_error() == ECONNREFUSED) return Occupant::stale_socket;
    return Occupant::other;
}

EndpointIdentity identity_of(const struct stat &st) {
    return EndpointIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// The listeners of this process by path. A listener lives as long as an
// instance shares it; the entry left behind by one that has gone is
// replaced by the next bind.
struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Listener>> listeners;
};

Registry &registry() {
    static Registry *instance = new Registry;  // never destroyed: workers may outlive main
    return *instance;
}

}  // namespace

Listener::Listener(std::string path, uid_t uid, unique_fd fd, EndpointIdentity id)
    : path_(std::move(path)), uid_(uid), socket_(std::make_shared<unique_fd>(std::move(fd))), identity_(id) {}

Listener::~Listener() {
    struct stat st{};
    if (::lstat(path_.c_str(), &st) == 0 && identity_of(st) == identity_) ::unlink(path_.c_str());
}

EndpointIdentity Listener::identity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return identity_;
}

Status Listener::bind(const std::string &path, const AccessPolicy &policy, std::unique_ptr<Listener> *out) {
    sockaddr_un addr{};
    Status status = socket_address(path, &addr);
    if (!status.ok()) return status;
    const auto uid = static_cast<uid_t>(policy.uid);
    status = check_private_folder(path, uid);
    if (!status.ok()) return status;
    const auto mode = static_cast<mode_t>(policy.socket_mode & 0777);
    unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return os_failure(errno, "socket");
    if (::fchmod(fd.get(), mode) != 0) return os_failure(errno, "fchmod");
    bool bound = ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
    if (!bound && errno == EADDRINUSE) {
        switch (examine_occupant(addr)) {
            case Occupant::stale_socket:
                ::unlink(path.c_str());
                bound = ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
                break;
            case Occupant::live_listener:
                return Status(Errc::in_use, EADDRINUSE, path);
            case Occupant::other:
                return Status(Errc::not_a_socket, EADDRINUSE, path);
        }
    }
    if (!bound) return os_failure(errno, path);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return os_failure(errno, path);
    // From here on the listener's destructor removes the file on failure.
    auto listener = std::make_unique<Listener>(path, uid, std::move(fd), identity_of(st));
    if (::chmod(path.c_str(), mode) != 0) return os_failure(errno, path);
    if (::lstat(path.c_str(), &st) != 0) return os_failure(errno, path);
    if (!S_ISSOCK(st.st_mode) || !(identity_of(st) == listener->identity_)) return Status(Errc::replaced, 0, path);
    if ((st.st_mode & 07777) != mode || st.st_uid != uid) {
        return Status(Errc::unsafe_folder, 0, path + " did not get the owner-only mode");
    }
    if (::listen(listener->socket_->get(), kBacklog) != 0) return os_failure(errno, "listen");
    *out = std::move(listener);
    return Status();
}

Status Listener::accept(unique_fd *conn) {
    std::shared_ptr<unique_fd> socket;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        socket = socket_;
    }
    for (;;) {
        unique_fd fd(::accept4(socket->get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            return os_failure(errno, "accept");
        }
        Peer peer;
        if (!peer_of(fd.get(), &peer).ok() || peer.uid != uid_) continue;  // dropped unanswered
        *conn = std::move(fd);
        return Status();
    }
}

Status Listener::check_endpoint() const {
    const EndpointIdentity bound = identity();
    EndpointIdentity now;
    const Status status = endpoint_identity(path_, &now);
    if (status.code() == Errc::no_endpoint) return status;
    if (!status.ok() || !(now == bound)) return Status(Errc::replaced, 0, path_);
    return Status();
}

Status share_listener(const std::string &path, const AccessPolicy &policy, std::shared_ptr<Listener> *out) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    auto it = r.listeners.find(path);
    if (it != r.listeners.end()) {
        if (std::shared_ptr<Listener> shared = it->second.lock()) {
            *out = std::move(shared);
            return Status();
        }
    }
    std::unique_ptr<Listener> bound;
    Status status = Listener::bind(path, policy, &bound);
    if (!status.ok()) return status;
    std::shared_ptr<Listener> listener(std::move(bound));
    r.listeners[path] = listener;
    *out = std::move(listener);
    return Status();
}

}  // namespace platform::posix_pipe
