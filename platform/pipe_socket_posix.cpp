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

Status connect_socket(const sockaddr_un &addr, unsigned wait_ms, unique_fd *out) {
    const int type = SOCK_STREAM | SOCK_CLOEXEC | (wait_ms == 0 ? SOCK_NONBLOCK : 0);
    unique_fd fd(::socket(AF_UNIX, type, 0));
    if (!fd) return os_failure(errno, "socket");
    if (wait_ms != 0) {
        // A blocking Unix-socket connect waits for backlog room no longer
        // than the send time-out.
        timeval tv{static_cast<time_t>(wait_ms / 1000), static_cast<suseconds_t>((wait_ms % 1000) * 1000)};
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) return os_failure(errno);
    }
    for (;;) {
        if (::connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0) break;
        if (errno == EINTR) continue;
        if (errno == EISCONN) break;
        // A full backlog: EAGAIN at once without a wait, or once the wait's
        // time is up.
        if (errno == EAGAIN) return Status(wait_ms == 0 ? Errc::busy : Errc::timed_out, errno, addr.sun_path);
        return endpoint_failure(errno, addr.sun_path);
    }
    // Later writes and reads block without limit, as pipe I/O does.
    if (wait_ms != 0) {
        timeval none{0, 0};
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none) != 0) return os_failure(errno);
    } else {
        const int flags = ::fcntl(fd.get(), F_GETFL);
        if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return os_failure(errno);
    }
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
    struct stat st{};
    if (::lstat(folder.c_str(), &st) != 0) return Status(Errc::unsafe_folder, errno, folder + " cannot be used");
    if (!S_ISDIR(st.st_mode)) return Status(Errc::unsafe_folder, 0, folder + " is not a directory");
    if (st.st_uid != uid) return Status(Errc::unsafe_folder, 0, folder + " is owned by uid " + std::to_string(st.st_uid));
    if ((st.st_mode & 077) != 0) return Status(Errc::unsafe_folder, 0, folder + " is open to group or others");
    return Status();
}

}  // namespace posix_pipe
}  // namespace platform
