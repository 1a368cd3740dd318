// Where a pipe lives on POSIX, and the two questions asked of an address
// from outside: which file lies there, and which process listens on it.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "pipe_posix_internal.h"

namespace platform {

AccessPolicy own_user_policy() {
    // Asked once: every call of the bridge and every connection of the
    // service needs it, and none of the product's processes changes its
    // user.
    static const std::uint32_t uid = static_cast<std::uint32_t>(::geteuid());
    AccessPolicy policy;
    policy.socket_mode = 0600;
    policy.uid = uid;
    return policy;
}

std::string pipe_address(const std::string &pipe_name, const std::string &folder) {
    const std::size_t slash = pipe_name.find_last_of('\\');
    const std::string leaf = slash == std::string::npos ? pipe_name : pipe_name.substr(slash + 1);
    return folder + "/" + leaf;
}

Status check_address(const std::string &address) {
    sockaddr_un addr{};
    return posix_pipe::socket_address(address, &addr);
}

Status endpoint_identity(const std::string &address, EndpointIdentity *id) {
    sockaddr_un addr{};
    Status status = posix_pipe::socket_address(address, &addr);
    if (!status.ok()) return status;
    struct stat st {};
    if (::lstat(address.c_str(), &st) != 0) return endpoint_failure(errno, address);
    if (!S_ISSOCK(st.st_mode)) {
        FileKind kind = FileKind::none;
        // Only the words of the status depend on it: a kind that cannot be
        // told stays "nothing".
        (void)file_kind(address, &kind);
        return posix_pipe::not_a_socket_at(address, kind);
    }
    id->device = static_cast<std::uint64_t>(st.st_dev);
    id->inode = static_cast<std::uint64_t>(st.st_ino);
    return Status();
}

Status live_server_pid(const std::string &address, const AccessPolicy &policy, int *pid) {
    *pid = 0;
    sockaddr_un addr{};
    Status status = posix_pipe::socket_address(address, &addr);
    if (!status.ok()) return status;
    unique_fd probe;
    status = posix_pipe::connect_socket(addr, 0, &probe);
    if (!status.ok()) return status;
    posix_pipe::Peer peer;
    status = posix_pipe::peer_of(probe.get(), &peer);
    if (!status.ok()) return status;
    if (peer.uid != static_cast<uid_t>(policy.uid)) {
        return Status(Errc::other_user, 0, "uid " + std::to_string(peer.uid));
    }
    if (peer.pid == ::getpid()) return Status(Errc::no_endpoint, 0, "only the calling process listens there");
    *pid = static_cast<int>(peer.pid);
    return Status();
}

}  // namespace platform
