// The reasons' phrases and the trace line of a status, the same on every
// system.
#include "status.h"

namespace platform {

const char *describe(Errc code) {
    switch (code) {
        case Errc::ok: return "ok";
        case Errc::not_found: return "not found";
        case Errc::no_endpoint: return "no such endpoint";
        case Errc::path_too_long: return "path too long";
        case Errc::unsafe_folder: return "unsafe folder";
        case Errc::other_user: return "held by another user";
        case Errc::access_denied: return "access denied";
        case Errc::timed_out: return "timed out";
        case Errc::busy: return "busy";
        case Errc::in_use: return "held by another live server";
        case Errc::replaced: return "replaced by another file";
        case Errc::stopped: return "stopped taking clients";
        case Errc::not_a_socket: return "not a socket";
        case Errc::not_regular: return "not a regular file";
        case Errc::not_a_directory: return "not a directory";
        case Errc::peer_gone: return "peer has gone";
        case Errc::too_large: return "too large";
        case Errc::not_supported: return "not supported";
        case Errc::invalid: return "invalid object or argument";
        case Errc::system: return "system error";
    }
    // Reached only when code holds a value that names none of the listed reasons, such as one cast
    // from an integer.
    return "unknown reason";
}

// Only two reasons are remapped, and the OS error and detail are kept. On POSIX, ENOENT goes from
// not_found to no_endpoint and EACCES from access_denied to other_user. ECONNREFUSED already
// arrives as no_endpoint and passes through the default branch.
Status endpoint_failure(int os_error, std::string detail) {
    Status status = os_failure(os_error, std::move(detail));
    switch (status.code()) {
        case Errc::not_found: return Status(Errc::no_endpoint, status.os_error(), status.detail());
        case Errc::access_denied: return Status(Errc::other_user, status.os_error(), status.detail());
        default: return status;
    }
}

// Example: too_large with detail "frame of 70000 bytes" and no OS error gives "too large: frame of
// 70000 bytes"; a success gives just "ok".
std::string Status::message() const {
    std::string text = describe(code_);
    if (!detail_.empty()) {
        text += ": ";
        text += detail_;
    }
    if (os_error_ != 0) {
        // A detail that quotes the OS (a loader's error text, say) already
        // says it once.
        const std::string words = os_error_text(os_error_);
        // This is a plain substring test, so with an empty detail any non-empty OS words are
        // appended right after the reason.
        if (detail_.find(words) == std::string::npos) {
            text += " (";
            text += words;
            text += ")";
        }
    }
    return text;
}

}  // namespace platform
