// Socket addresses, connections, peers and folders of the POSIX pipe.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "pipe_posix_internal.h"

namespace platform {
namespace posix_pipe {

Status socket_address(const std::string &path, sockaddr_un *addr) {
    std::memset(addr, 0, sizeof *addr);
    addr->sun_family = AF_UNIX;
    if (path.empty() || path.find('\0') != std::string::npos) return Status(Errc::invalid, 0, "socket path");
    if (path.size() >= sizeof addr->sun_path) {
        return Status(Errc::path_too_long, 0,
                      "socket path of " + std::to_string(path.size()) + " bytes, at most " +
                          std::to_string(sizeof addr->sun_path - 1) + ": " + path);
    }
    std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return Status();
}

namespace {

// One connect of fd to addr, retried when interrupted: 0, or the errno of
// the failure.
int connect_once(int fd, const sockaddr_un &addr) {
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) return 0;
        if (errno == EINTR) continue;
        if (errno == EISCONN) return 0;
        return errno;
    }
}

// The failure of a connect to addr that ended with err. A connect to
// anything but a socket is refused like one to a socket nobody listens on:
// what lies there is named instead, since no waiting will ever mend it.
Status connect_failure(const sockaddr_un &addr, int err) {
    Status failure = endpoint_failure(err, addr.sun_path);
    if (failure.code() == Errc::no_endpoint || failure.code() == Errc::not_a_socket) {
        FileKind kind = FileKind::none;
        if (file_kind(addr.sun_path, &kind).ok() && kind != FileKind::none && kind != FileKind::socket) {
            return not_a_socket_at(addr.sun_path, kind);
        }
    }
    return failure;
}

// Waits up to wait_ms for room in the listener's full backlog: a blocking
// Unix-socket connect waits no longer than the send time-out, which is set
// for the connect and taken away again.
Status connect_waiting(const sockaddr_un &addr, unsigned wait_ms, unique_fd *out) {
    unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return os_failure(errno, "socket");
    timeval tv{static_cast<time_t>(wait_ms / 1000), static_cast<suseconds_t>((wait_ms % 1000) * 1000)};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return os_failure(errno);
    const int err = connect_once(fd.get(), addr);
    if (err != 0) {
        Status failure = connect_failure(addr, err);
        // Still no room once the send time-out has run out: the wait asked
        // for is over, which is this call's own time-out, not the system's.
        if (failure.code() == Errc::busy) return Status(Errc::timed_out, 0, addr.sun_path);
        return failure;
    }
    timeval none{0, 0};
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0) return os_failure(errno);
    *out = std::move(fd);
    return Status();
}

}  // namespace

Status not_a_socket_at(const std::string &path, FileKind kind) {
    return Status(Errc::not_a_socket, 0, lies_at(kind, path));
}

Status connect_socket(const sockaddr_un &addr, unsigned wait_ms, unique_fd *out) {
    // Most connects find room in the backlog: tried without waiting first,
    // they need no time-out set and taken away again.
    unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return os_failure(errno, "socket");
    const int err = connect_once(fd.get(), addr);
    if (err != 0) {
        Status failure = connect_failure(addr, err);
        // busy: the listener's backlog is full.
        if (failure.code() == Errc::busy && wait_ms != 0) return connect_waiting(addr, wait_ms, out);
        return failure;
    }
    // Later writes and reads block without limit, as pipe I/O does.
    if (::fcntl(fd.get(), F_SETFL, 0) != 0) return os_failure(errno);
    *out = std::move(fd);
    return Status();
}

Status peer_of(int fd, Peer *peer) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return os_failure(errno, "peer credentials");
    if (len != sizeof cred) return Status(Errc::system, 0, "peer credentials");
    peer->pid = cred.pid;
    peer->uid = cred.uid;
    return Status();
}

Status check_private_folder(const std::string &path, uid_t uid) {
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return Status(Errc::unsafe_folder, errno, folder + " cannot be used");
    if (!S_ISDIR(st.st_mode)) return Status(Errc::unsafe_folder, 0, folder + " is not a directory");
    if (st.st_uid != uid)
        return Status(Errc::unsafe_folder, 0, folder + " is owned by uid " + std::to_string(st.st_uid));
    if ((st.st_mode & 077) != 0) return Status(Errc::unsafe_folder, 0, folder + " is open to group or others");
    return Status();
}

}  // namespace posix_pipe
}  // namespace platform
