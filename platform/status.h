// The outcome of a platform operation that can fail: a reason the caller
// can decide by, the OS error behind it, and a few words of detail for a
// trace line. The same condition gives the same reason on every system;
// the translation from errno or GetLastError happens once per platform, in
// os_failure().
//
// Statuses are plain values: cheap to copy, safe to pass between threads.
// A successful status carries no text and allocates nothing.
#pragma once

#include <string>
#include <utility>

namespace platform {

enum class Errc {
    ok = 0,
    not_found,      // no such file or folder
    no_endpoint,    // nothing at the address, or nobody serves it
    path_too_long,  // the address does not fit the system's limit for it
    unsafe_folder,  // the folder a socket lives in is not private to the user
    other_user,     // the peer, or what lies at the address, belongs to another user
    timed_out,      // a wait ran out of time
    busy,           // every instance of the pipe is taken
    in_use,         // another live server holds the address
    replaced,       // the address now names another file than the one bound
    stopped,        // the server stopped taking clients
    not_a_socket,   // something other than a socket lies at the address
    not_regular,    // something other than a regular file lies at the path
    peer_gone,      // the other end closed or broke the connection
    too_large,      // more than one call or message can carry
    not_supported,  // this system cannot answer the question
    invalid,        // an invalid object or argument
    system,         // any other OS failure; os_error() tells which
};

// A short fixed phrase for a reason ("no such endpoint", "path too long").
const char *describe(Errc code);

class Status {
public:
    // Success.
    Status() = default;
    Status(Errc code, int os_error = 0, std::string detail = std::string())
        : code_(code), os_error_(os_error), detail_(std::move(detail)) {}

    bool ok() const { return code_ == Errc::ok; }
    Errc code() const { return code_; }
    // errno on POSIX, GetLastError on Windows; 0 when the reason is not an
    // OS error.
    int os_error() const { return os_error_; }
    // Words the failing operation added (a path and its length, say).
    const std::string &detail() const { return detail_; }

    // One line for a trace: the reason, the detail, the OS's own words.
    // "ok" for success.
    std::string message() const;

private:
    Errc code_ = Errc::ok;
    int os_error_ = 0;
    std::string detail_;
};

// The status for an OS error number of this system (errno, GetLastError),
// with its reason chosen by one table per platform.
Status os_failure(int os_error, std::string detail = std::string());

// The same for a failure to reach a pipe: a missing file there means
// no_endpoint.
Status endpoint_failure(int os_error, std::string detail = std::string());

// The OS's own words for an error number of this system.
std::string os_error_text(int os_error);

}  // namespace platform
