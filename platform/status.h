// The outcome of a platform operation that can fail: a reason the caller
// can decide by, the OS error behind it, and a few words of detail for a
// trace line. The same condition gives the same reason on every system;
// the translation from errno or GetLastError happens once per platform, in
// os_failure() and its two variants below (status_posix.cpp,
// status_win32.cpp), and nowhere else: the rest of the platform decides by
// a status's code(), never by its os_error(). A reason the code finds
// itself (a wait of its own that ran out, a uid it compared, a kind of file
// it looked at) is built without an OS error.
//
// Statuses are plain values: cheap to copy, safe to pass between threads.
// A successful status carries no text and allocates nothing.
#pragma once

#include <string>
#include <utility>

namespace platform {

enum class Errc {
    ok = 0,
    not_found,        // no such file, folder or process (or it has ended)
    no_endpoint,      // nothing at the address, or nobody serves it
    path_too_long,    // the address does not fit the system's limit for it
    unsafe_folder,    // the folder a socket lives in is not private to the user
    other_user,       // the peer, or what lies at the address, belongs to another user
    access_denied,    // the system refuses the caller (EACCES, EPERM, ERROR_ACCESS_DENIED)
    timed_out,        // a wait ran out of time
    busy,             // taken for now: every instance of the pipe, a file another opener
                      // holds, no room for another thread (EAGAIN, sharing violations)
    in_use,           // another live server holds the address
    replaced,         // the address now names another file than the one bound
    stopped,          // the server stopped taking clients
    not_a_socket,     // something other than a socket lies at the address
    not_regular,      // something other than a regular file lies at the path
    not_a_directory,  // something other than a directory lies at the path
    peer_gone,        // the other end closed or broke the connection
    too_large,        // more than one call or message can carry
    not_supported,    // this system cannot answer the question
    invalid,          // an invalid object or argument
    system,           // any other OS failure; os_error() tells which
};

// A short fixed phrase for a reason ("no such endpoint", "path too long").
const char *describe(Errc code);

class [[nodiscard]] Status {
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

    // One line for a trace: the reason, the detail, the OS's own words
    // (left out when the detail already holds them). "ok" for success.
    std::string message() const;

private:
    Errc code_ = Errc::ok;
    int os_error_ = 0;
    std::string detail_;
};

// The status for an OS error number of this system (errno, GetLastError),
// with its reason chosen by one table per platform.
Status os_failure(int os_error, std::string detail = std::string());

// The same for a failure to reach or serve a pipe: a missing file there
// means no_endpoint, and a refusal by the system (access_denied) means
// other_user, since a pipe is made for its owner alone (AccessPolicy): on
// Windows the DACL of another user's pipe refuses the caller, on POSIX the
// mode of another user's socket file or folder does.
Status endpoint_failure(int os_error, std::string detail = std::string());

// The same for a call that names a process by its id: an id that names no
// process (or one that has ended) means not_found, also where the system
// reports it as a bad argument (Windows OpenProcess).
Status process_failure(int os_error, std::string detail = std::string());

// The OS's own words for an error number of this system.
std::string os_error_text(int os_error);

}  // namespace platform
