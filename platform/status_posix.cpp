// errno to a reason, once for every POSIX operation of the platform.
#include "status.h"

#include <cerrno>
#include <cstring>

namespace platform {

Status os_failure(int os_error, std::string detail) {
    Errc code = Errc::system;
    switch (os_error) {
        case ENOENT:
        case ENOTDIR:  // a part of the path on the way is not a folder
        case ESRCH: code = Errc::not_found; break;
        case EACCES:
        case EPERM: code = Errc::access_denied; break;
        case EAGAIN:  // also EWOULDBLOCK: a full backlog, a lock held, no room for a thread
            code = Errc::busy;
            break;
        case EISDIR: code = Errc::not_regular; break;
        case ECONNREFUSED: code = Errc::no_endpoint; break;
        case ENAMETOOLONG: code = Errc::path_too_long; break;
        case ETIMEDOUT: code = Errc::timed_out; break;
        case EADDRINUSE: code = Errc::in_use; break;
        case ENOTSOCK: code = Errc::not_a_socket; break;
        case EPIPE:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN: code = Errc::peer_gone; break;
        case EMSGSIZE:
        case EFBIG: code = Errc::too_large; break;
        case ENOSYS:
        case EOPNOTSUPP: code = Errc::not_supported; break;
        case EBADF:
        case EINVAL: code = Errc::invalid; break;
        default: break;
    }
    return Status(code, os_error, std::move(detail));
}

// ESRCH is in the table already: a process id tells nothing more here.
Status process_failure(int os_error, std::string detail) { return os_failure(os_error, std::move(detail)); }

std::string os_error_text(int os_error) {
    char buf[256] = {};
    // The GNU strerror_r returns the text, which may not be buf.
    return std::string(strerror_r(os_error, buf, sizeof buf));
}

}  // namespace platform
