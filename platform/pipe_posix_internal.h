// The pieces the POSIX pipe files share: socket addresses and connections
// (pipe_socket_posix.cpp), message framing (pipe_framing_posix.cpp) and the
// listeners (pipe_listener_posix.cpp). Private to the platform's POSIX
// pipe; see pipe.h for the contract they implement.
#pragma once

#include <sys/types.h>
#include <sys/un.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pipe.h"
#include "unique_fd.h"

namespace platform::posix_pipe {

// ---- sockets ---------------------------------------------------------------

// How long a client wait lasts when asked for the pipe's default time-out.
inline constexpr unsigned kDefaultWaitMs = 5000;

// The sockaddr_un for a socket path; path_too_long when it does not fit
// sun_path with its NUL, invalid when it is empty or holds a NUL.
Status socket_address(const std::string &path, sockaddr_un *addr);

// Connects a new socket to addr. wait_ms 0: fail with busy rather than wait
// for room in a full backlog; otherwise wait up to wait_ms (timed_out).
// no_endpoint at once when there is no socket file or no listener behind
// it; not_a_socket when another kind of file lies there. The connection
// is left blocking, without time-outs.
Status connect_socket(const sockaddr_un &addr, unsigned wait_ms, unique_fd *out);

// not_a_socket for what lies at path, named in the detail.
Status not_a_socket_at(const std::string &path, FileKind kind);

// The credentials of the process at the other end of a connected socket.
struct Peer {
    pid_t pid = 0;
    uid_t uid = 0;
};
Status peer_of(int fd, Peer *peer);

// Checks that the folder holding path is a real directory (not a symbolic
// link) owned by uid with no group or other permission: unsafe_folder
// otherwise, also when it is missing.
Status check_private_folder(const std::string &path, uid_t uid);

// ---- framing ---------------------------------------------------------------

// Sends data as one framed message: its 4-byte length, then its bytes.
Status send_message(int fd, const char *data, std::size_t size);

// Where a reader stands in the framed stream of one connection: between
// messages, or inside one with some of its bytes still to come. Both ends
// read through it: the server in message mode, the client in byte mode,
// which on the wire is the same thing. It reads ahead into a small buffer,
// so a header and a small message that arrive together take one receive;
// bytes of a next message stay in the buffer for the next read, never
// mixed into this one's.
class MessageReader {
public:
    // Reads at most max bytes of the current message (its header first when
    // none is open) and waits until that many, or all the rest, arrived.
    // *message_done tells whether they end the message. peer_gone when the
    // peer closed before a header or inside a message.
    Status read(int fd, char *buf, std::size_t max, std::size_t *got, bool *message_done);

    // Forgets any message in progress and what was read ahead (a new
    // connection).
    void reset() {
        in_message_ = false;
        remaining_ = 0;
        begin_ = end_ = 0;
    }

private:
    // Receives into the buffer until it holds at least need bytes.
    Status fill(int fd, std::size_t need);

    static constexpr std::size_t kAhead = 4096;
    bool in_message_ = false;
    std::uint32_t remaining_ = 0;  // bytes of the current message not yet read
    std::size_t begin_ = 0;        // the bytes read ahead: ahead_[begin_, end_)
    std::size_t end_ = 0;
    char ahead_[kAhead];
};

// ---- listeners -------------------------------------------------------------

// The listening socket for one address, shared by every instance of that
// address in the process. Its socket can be replaced while instances use
// it (restore), and it can stop taking clients (stop).
class Listener {
public:
    Listener(std::string path, uid_t uid, unique_fd fd, EndpointIdentity id);
    // Removes the socket file only while it is still the one bound here, so
    // a file someone else has put in its place survives.
    ~Listener();
    Listener(const Listener &) = delete;
    Listener &operator=(const Listener &) = delete;

    // Binds and listens at path with policy; see PipeInstance::create.
    static Status bind_new(const std::string &path, const AccessPolicy &policy, int *holder_pid,
                           std::unique_ptr<Listener> *out);

    // Binds and listens at path over the socket that lies there; see
    // PipeInstance::take_over.
    static Status bind_over(const std::string &path, const AccessPolicy &policy, std::unique_ptr<Listener> *out);

    const std::string &path() const { return path_; }
    EndpointIdentity identity() const;

    // Accepts the next client of the listener's uid; clients of other uids
    // are dropped. stopped once stop() was called and the queue is empty.
    Status accept(unique_fd *conn);

    // See check_endpoint, restore_endpoint and stop_accepting in pipe.h.
    Status check_endpoint() const;
    Status restore(const AccessPolicy &policy);
    void stop();

private:
    // A client of the listener's uid from one of the sockets that restore
    // replaced, as long as one is queued there: no new client reaches such
    // a socket, but those that did are still served. False when none is.
    bool accept_from_replaced(unique_fd *conn);

    const std::string path_;
    const uid_t uid_;
    mutable std::mutex mutex_;  // guards socket_, replaced_, identity_ and stopped_
    std::shared_ptr<unique_fd> socket_;
    std::vector<std::shared_ptr<unique_fd>> replaced_;  // shut down, maybe with clients queued
    EndpointIdentity identity_;
    bool stopped_ = false;
};

// A share of the process's listener for path: bound now (bind_new) when
// none exists yet. The registry keeps one listener per path while shares
// of it live.
Status share_listener(const std::string &path, const AccessPolicy &policy, int *holder_pid,
                      std::shared_ptr<Listener> *out);

// A share of the process's listener for path, bound over the socket there
// (bind_over) when none exists yet.
Status take_over_listener(const std::string &path, const AccessPolicy &policy, std::shared_ptr<Listener> *out);

// The process's listener for path, or null when no instance holds one.
std::shared_ptr<Listener> find_listener(const std::string &path);

}  // namespace platform::posix_pipe
