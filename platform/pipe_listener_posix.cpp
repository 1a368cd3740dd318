// The listening side of the POSIX pipe: binding a socket owner-only, telling
// a crashed server's socket file from a live one, putting a new socket in
// place of an old one without a gap, and the one listener per address that
// all instances of that address in a process share.
//
// Owner only, in three layers: the folder must be private to the user (a
// real directory, owned by the uid, no group or other permission); the
// socket file is made with the policy's mode without touching the
// process-wide umask (the socket's own inode mode is set with fchmod before
// bind, which Linux gives the bound file, masked by the umask; chmod after
// bind then sets the exact mode, and lstat verifies mode and owner before
// listen, so no client can connect before the check); and every client's
// credentials are checked against the policy's uid before it is served.
//
// Replacing a socket: a socket made to listen under a temporary name in the
// same folder is renamed over the address, which is atomic, so a client
// finds the old listener or the new one, never nothing.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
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
// live listener shows up there as a client that sends nothing and closes;
// it also tells the listener's process id when the listener is of uid.
Occupant examine_occupant(const sockaddr_un &addr, uid_t uid, int *holder_pid) {
    *holder_pid = 0;
    struct stat st {};
    if (::lstat(addr.sun_path, &st) != 0 || !S_ISSOCK(st.st_mode)) return Occupant::other;
    unique_fd probe;
    const Status status = connect_socket(addr, 0, &probe);
    if (status.code() == Errc::busy) return Occupant::live_listener;
    if (status.ok()) {
        Peer peer;
        if (peer_of(probe.get(), &peer).ok() && peer.uid == uid) *holder_pid = static_cast<int>(peer.pid);
        return Occupant::live_listener;
    }
    // Nobody listens behind the socket file (or it has just gone).
    if (status.code() == Errc::no_endpoint) return Occupant::stale_socket;
    return Occupant::other;
}

// not_a_socket for what lies at path, which no server may bind over; its
// kind named in the detail.
Status occupied_by_another_kind(const std::string &path) {
    FileKind kind = FileKind::none;
    // Only the words of the status depend on it: a kind that cannot be told
    // stays "nothing".
    (void)file_kind(path, &kind);
    return not_a_socket_at(path, kind);
}

EndpointIdentity identity_of(const struct stat &st) {
    return EndpointIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

// A new socket of mode bound at addr; the file it makes is not checked yet.
Status bind_socket(const sockaddr_un &addr, mode_t mode, unique_fd *out) {
    unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return os_failure(errno, "socket");
    if (::fchmod(fd.get(), mode) != 0) return os_failure(errno, "fchmod");
    if (::bind(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) {
        return os_failure(errno, addr.sun_path);
    }
    *out = std::move(fd);
    return Status();
}

// Gives the socket file just bound at path exactly mode, checks that it is
// still the file bound (identity bound) and owned by uid, and makes the
// socket listen. The caller removes the file on failure.
Status finish_socket(const std::string &path, mode_t mode, uid_t uid, int fd, const EndpointIdentity &bound) {
    struct stat st {};
    if (::chmod(path.c_str(), mode) != 0) return os_failure(errno, path);
    if (::lstat(path.c_str(), &st) != 0) return os_failure(errno, path);
    if (!S_ISSOCK(st.st_mode) || !(identity_of(st) == bound)) return Status(Errc::replaced, 0, path);
    if ((st.st_mode & 07777) != mode || st.st_uid != uid) {
        return Status(Errc::unsafe_folder, 0, path + " did not get the owner-only mode");
    }
    if (::listen(fd, kBacklog) != 0) return os_failure(errno, "listen");
    return Status();
}

// Removes the file at path when it is still the one with identity id.
void remove_if_same(const std::string &path, const EndpointIdentity &id) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && identity_of(st) == id) ::unlink(path.c_str());
}

// A socket made to listen under a temporary name in the folder of path,
// ready to be renamed over it: *temp gets the name, *id its identity.
// The name is short and unique to the process and the call, so it fits
// wherever path fits.
Status listen_temporary(const std::string &path, const AccessPolicy &policy, unique_fd *out, std::string *temp,
                        EndpointIdentity *id) {
    static std::atomic<unsigned> counter{0};
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    *temp = folder + "/.s" + std::to_string(::getpid()) + "." + std::to_string(counter++);
    sockaddr_un addr{};
    Status status = socket_address(*temp, &addr);
    if (!status.ok()) return status;
    const auto mode = static_cast<mode_t>(policy.socket_mode & 0777);
    ::unlink(temp->c_str());  // a leftover of a process that had this pid
    unique_fd fd;
    status = bind_socket(addr, mode, &fd);
    if (!status.ok()) return status;
    struct stat st {};
    if (::lstat(temp->c_str(), &st) != 0) return os_failure(errno, *temp);
    *id = identity_of(st);
    status = finish_socket(*temp, mode, static_cast<uid_t>(policy.uid), fd.get(), *id);
    if (!status.ok()) {
        remove_if_same(*temp, *id);
        return status;
    }
    *out = std::move(fd);
    return Status();
}

// Renames the listening socket at temp (identity id) over path.
Status rename_into_place(const std::string &temp, const std::string &path, const EndpointIdentity &id) {
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        remove_if_same(temp, id);
        return os_failure(err, path);
    }
    return Status();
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

// The listener for path in the registry (lock held), or null.
std::shared_ptr<Listener> registered(Registry &r, const std::string &path) {
    auto it = r.listeners.find(path);
    return it == r.listeners.end() ? nullptr : it->second.lock();
}

}  // namespace

Listener::Listener(std::string path, uid_t uid, unique_fd fd, EndpointIdentity id)
    : path_(std::move(path)), uid_(uid), socket_(std::make_shared<unique_fd>(std::move(fd))), identity_(id) {}

Listener::~Listener() { remove_if_same(path_, identity_); }

EndpointIdentity Listener::identity() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return identity_;
}

// Accepts the next connection of uid at fd, whose clients are all queued
// already (it was shut down): true with one, false when none is left.
bool accept_queued(int fd, uid_t uid, unique_fd *conn) {
    for (;;) {
        unique_fd next(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
        if (!next) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
            return false;
        }
        Peer peer;
        if (!peer_of(next.get(), &peer).ok() || peer.uid != uid) continue;  // dropped unanswered
        *conn = std::move(next);
        return true;
    }
}

bool Listener::accept_from_replaced(unique_fd *conn) {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!replaced_.empty()) {
        if (accept_queued(replaced_.front()->get(), uid_, conn)) return true;
        replaced_.erase(replaced_.begin());
    }
    return false;
}

Status Listener::bind_new(const std::string &path, const AccessPolicy &policy, int *holder_pid,
                          std::unique_ptr<Listener> *out) {
    if (holder_pid != nullptr) *holder_pid = 0;
    sockaddr_un addr{};
    Status status = socket_address(path, &addr);
    if (!status.ok()) return status;
    const auto uid = static_cast<uid_t>(policy.uid);
    status = check_private_folder(path, uid);
    if (!status.ok()) return status;
    const auto mode = static_cast<mode_t>(policy.socket_mode & 0777);
    unique_fd fd;
    status = bind_socket(addr, mode, &fd);
    if (status.code() == Errc::in_use) {
        int holder = 0;
        switch (examine_occupant(addr, uid, &holder)) {
            case Occupant::stale_socket: return bind_over(path, policy, out);
            case Occupant::live_listener:
                if (holder_pid != nullptr) *holder_pid = holder;
                return status;
            case Occupant::other: return occupied_by_another_kind(path);
        }
    }
    if (!status.ok()) return status;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return os_failure(errno, path);
    // From here on the listener's destructor removes the file on failure.
    auto listener = std::make_unique<Listener>(path, uid, std::move(fd), identity_of(st));
    status = finish_socket(path, mode, uid, listener->socket_->get(), listener->identity_);
    if (!status.ok()) return status;
    *out = std::move(listener);
    return Status();
}

Status Listener::bind_over(const std::string &path, const AccessPolicy &policy, std::unique_ptr<Listener> *out) {
    sockaddr_un addr{};
    Status status = socket_address(path, &addr);
    if (!status.ok()) return status;
    status = check_private_folder(path, static_cast<uid_t>(policy.uid));
    if (!status.ok()) return status;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) return occupied_by_another_kind(path);
    unique_fd fd;
    std::string temp;
    EndpointIdentity id;
    status = listen_temporary(path, policy, &fd, &temp, &id);
    if (!status.ok()) return status;
    status = rename_into_place(temp, path, id);
    if (!status.ok()) return status;
    *out = std::make_unique<Listener>(path, static_cast<uid_t>(policy.uid), std::move(fd), id);
    return Status();
}

Status Listener::accept(unique_fd *conn) {
    for (;;) {
        if (accept_from_replaced(conn)) return Status();
        std::shared_ptr<unique_fd> socket;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            socket = socket_;
        }
        unique_fd fd(::accept4(socket->get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!fd) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED || err == EPROTO) continue;
            Status failure = os_failure(err, "accept");
            // A listening socket that was shut down has given out every
            // client queued at it (EINVAL): it was replaced (go on with the
            // new one) or stopped.
            if (failure.code() == Errc::invalid) {
                std::lock_guard<std::mutex> lock(mutex_);
                if (socket_ != socket) continue;
                if (stopped_) return Status(Errc::stopped, 0, path_);
            }
            return failure;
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
    Status status = endpoint_identity(path_, &now);
    if (status.code() == Errc::no_endpoint) return status;
    if (!status.ok() || !(now == bound)) return Status(Errc::replaced, 0, path_);
    return Status();
}

Status Listener::restore(const AccessPolicy &policy) {
    sockaddr_un addr{};
    Status status = socket_address(path_, &addr);
    if (!status.ok()) return status;
    status = check_private_folder(path_, uid_);
    if (!status.ok()) return status;
    int holder = 0;
    struct stat st {};
    if (::lstat(path_.c_str(), &st) == 0) {
        if (identity_of(st) == identity()) return Status();  // still there: nothing to do
        switch (examine_occupant(addr, uid_, &holder)) {
            case Occupant::stale_socket: break;
            case Occupant::live_listener: return Status(Errc::in_use, 0, path_);
            case Occupant::other: return occupied_by_another_kind(path_);
        }
    }
    unique_fd fd;
    std::string temp;
    EndpointIdentity id;
    status = listen_temporary(path_, policy, &fd, &temp, &id);
    if (!status.ok()) return status;
    status = rename_into_place(temp, path_, id);
    if (!status.ok()) return status;
    std::lock_guard<std::mutex> lock(mutex_);
    std::shared_ptr<unique_fd> old = std::exchange(socket_, std::make_shared<unique_fd>(std::move(fd)));
    identity_ = id;
    // No new client can reach the old socket, since the address names the
    // new one; those queued there are taken first by the next accepts. The
    // shutdown wakes an accept blocked on it.
    ::shutdown(old->get(), SHUT_RD);
    replaced_.push_back(std::move(old));
    return Status();
}

void Listener::stop() {
    std::shared_ptr<unique_fd> socket;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        socket = socket_;
    }
    // New clients are refused from now on; accept gives out the ones
    // already queued, then fails.
    ::shutdown(socket->get(), SHUT_RD);
}

Status share_listener(const std::string &path, const AccessPolicy &policy, int *holder_pid,
                      std::shared_ptr<Listener> *out) {
    if (holder_pid != nullptr) *holder_pid = 0;
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (std::shared_ptr<Listener> shared = registered(r, path)) {
        *out = std::move(shared);
        return Status();
    }
    std::unique_ptr<Listener> bound;
    Status status = Listener::bind_new(path, policy, holder_pid, &bound);
    if (!status.ok()) return status;
    std::shared_ptr<Listener> listener(std::move(bound));
    r.listeners[path] = listener;
    *out = std::move(listener);
    return Status();
}

Status take_over_listener(const std::string &path, const AccessPolicy &policy, std::shared_ptr<Listener> *out) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (std::shared_ptr<Listener> shared = registered(r, path)) {
        *out = std::move(shared);
        return Status();
    }
    std::unique_ptr<Listener> bound;
    Status status = Listener::bind_over(path, policy, &bound);
    if (!status.ok()) return status;
    std::shared_ptr<Listener> listener(std::move(bound));
    r.listeners[path] = listener;
    *out = std::move(listener);
    return Status();
}

std::shared_ptr<Listener> find_listener(const std::string &path) {
    Registry &r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    return registered(r, path);
}

}  // namespace platform::posix_pipe
