// Message pipes between processes of one user: one interface over Windows
// named pipes and, on POSIX, Unix-domain stream sockets made to behave like
// them. Documented here once; implemented by pipe_win32.cpp with
// pipe_address_win32.cpp, and by the pipe_*posix.cpp files.
//
// Addresses: the caller decides where a pipe lives and hands the address
// over ready; pipe_address() forms one. Windows: the pipe name
// ("\\.\pipe\..."). POSIX: the path of the socket file.
//
// Access: the caller hands over who may use the pipe (AccessPolicy). The
// platform never looks a policy up itself.
//
// Messages: a write is one message, and a server read never consumes more
// than the current message, on both systems. POSIX frames every message as
// a 4-byte little-endian length followed by its bytes; any size up to
// 4 GiB - 1 works, and a zero-length message is a complete read of 0 bytes.
//
// Failures: every operation that can fail returns a Status whose reason is
// the same for the same condition on both systems (see each operation).
// No call raises SIGPIPE: a write to a peer that has gone fails with
// peer_gone. A pipe belongs to the user it was made for: a system's
// refusal to let the caller at it (Windows: the DACL of another user's
// pipe; POSIX: the mode of another user's socket file or folder) is
// other_user, as is a peer found to be of another uid.
//
// Threads: one object is used by one thread at a time; different objects
// may be used concurrently, also instances that share one listener. Every
// object owns its OS handles and releases them when destroyed or closed;
// objects move, they do not copy. A moved-from or closed object fails
// every call with Errc::invalid.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "access.h"
#include "files.h"
#include "status.h"

namespace platform {

// The address of the pipe called pipe_name ("\\.\pipe\a\b\name") whose
// POSIX socket lives in folder. Windows: pipe_name itself (folder is not
// used). POSIX: folder + "/" + the name's last backslash-separated
// component. Nothing is checked here; create and connect check it.
std::string pipe_address(const std::string &pipe_name, const std::string &folder);

// Whether address can name a pipe on this system at all: POSIX
// path_too_long when it does not fit a socket's address (its length and the
// limit in the message), invalid when it is empty; Windows path_too_long
// past the 256 characters of a pipe name. Nothing is looked up.
Status check_address(const std::string &address);

// Which file a POSIX socket is: its device and inode.
using EndpointIdentity = FileIdentity;

// What lies at address now. POSIX: the socket file's identity (lstat);
// no_endpoint when nothing is there, not_a_socket for another kind of file,
// path_too_long when the path cannot be a socket's. Windows: not_supported.
Status endpoint_identity(const std::string &address, EndpointIdentity *id);

// The process id of the live server of policy.uid that listens at address,
// other than the calling process: a connection that sends nothing asks the
// server who it is, and the server sees a client that closes without
// writing. no_endpoint when nobody but the calling process serves there.
// POSIX: the listener's credentials; other_user when it belongs to another
// uid. Windows: the server of the free instance the connection reaches
// (GetNamedPipeServerProcessId), where several servers may serve one name
// any one of them; the pipe's DACL, not the policy, keeps other users'
// servers out; timed_out (with busy's meaning: a server is there) when no
// instance came free within half a second.
Status live_server_pid(const std::string &address, const AccessPolicy &policy, int *pid);

// ---- serving an address for a long time ------------------------------------
//
// A server process serves an address through its instances (below); these
// calls look after the address itself while it does, from any thread.

// Whether the address still names this process's endpoint. POSIX: ok while
// the socket file at address is the one this process's listener bound;
// no_endpoint when nothing is there (removed, or its folder is gone),
// replaced when another file lies there now (another server's socket, say).
// Windows: ok, since a named pipe lives as long as one of its instances.
// invalid when this process serves no instance of the address.
Status check_endpoint(const std::string &address);

// Makes this process's endpoint at address again after check_endpoint found
// it gone or replaced by a socket nobody listens on. POSIX: a new socket is
// bound under a temporary name in the same folder, given the policy's mode,
// made to listen, and only then renamed to address, so no client ever finds
// a half-made endpoint; instances keep working, a connect() in progress
// moves to the new socket once it has taken the clients queued at the old
// one. Refuses, leaving what lies there alone: in_use when a live server of
// policy.uid answers at address, not_a_socket for another kind of file,
// unsafe_folder when the folder is not private (make it first). Windows:
// not_supported (a named pipe cannot vanish under its server).
Status restore_endpoint(const std::string &address, const AccessPolicy &policy);

// Stops taking clients at address: every connect() of this process's
// instances of it, in progress or later, takes the clients that reached
// this process before (POSIX: those queued at the listener; Windows: one
// that has connected to the instance) and then fails with stopped. Meant
// for a server giving way to another; there is no undo.
void stop_accepting(const std::string &address);

// One server-side instance of a pipe, connected to at most one client.
class PipeInstance {
public:
    // Creates an instance at address into *out with the pipe's fixed
    // parameters (duplex, message mode, blocking, unlimited instances,
    // 4096-byte buffers, 5000 ms default time-out).
    // Windows: CreateNamedPipeA with policy.security_attributes; invalid
    // when those are null; other_user when another user's pipe holds the
    // name.
    // POSIX: the first instance of an address in a process binds and listens
    // there; later instances share that listener without any further check
    // (the service makes one per connection), and the last one to close
    // closes it and removes the socket file if it is still the one bound.
    // Binding checks, in this order: path_too_long (does not fit sun_path);
    // unsafe_folder (the socket's folder is not a real directory owned by
    // policy.uid with no group or other permission, or is missing);
    // not_a_socket (another kind of file lies there; it is left alone);
    // in_use (a live listener answers there; *holder_pid, when given, gets
    // its process id, 0 when it cannot be told, from the one probe made);
    // a stale socket file nobody listens on is replaced. The socket gets
    // exactly policy.socket_mode whatever the umask, checked before it
    // listens.
    static Status create(const std::string &address, const AccessPolicy &policy, PipeInstance *out,
                         int *holder_pid = nullptr);

    // Like create, but takes the address over from the live server that
    // holds it: POSIX binds under a temporary name and renames the new
    // socket over the old one, so clients go from the old server to this
    // one without a moment when nobody listens (the old server's
    // check_endpoint then finds it replaced). Only over a socket:
    // not_a_socket otherwise. Windows: the same as create, since servers
    // share a pipe name there.
    static Status take_over(const std::string &address, const AccessPolicy &policy, PipeInstance *out);

    PipeInstance();
    ~PipeInstance();
    PipeInstance(PipeInstance &&) noexcept;
    PipeInstance &operator=(PipeInstance &&) noexcept;

    bool valid() const;

    // Blocks until a client connects. A client that connected before the
    // call counts (Windows ERROR_PIPE_CONNECTED), so does a second call on
    // a connected instance. POSIX: a client of another uid than the
    // policy's is dropped unanswered and the wait goes on. After
    // disconnect() an instance may connect again. stopped after
    // stop_accepting().
    Status connect();

    // Reads at most max bytes of the current message into buf; *got gets
    // the count (0 on failure) and *message_done whether they end the
    // message (false: more of it follows, Windows ERROR_MORE_DATA). Blocks
    // until that much of the message, or all of its rest, has arrived.
    // peer_gone when the client closed before or in the middle of a message.
    Status read(char *buf, std::size_t max, std::size_t *got, bool *message_done);

    // Writes data as one message, all of it or failing (peer_gone when the
    // client has gone; too_large past 4 GiB - 1).
    Status write(const char *data, std::size_t size);

    // Returns once the client has read what was written, or has gone: ok
    // either way, since nothing is left to wait for. A client that neither
    // reads nor closes keeps it waiting, as FlushFileBuffers does. POSIX:
    // wakes at once when the client closes, otherwise looks again after
    // pauses that grow from 1 ms to 1 s.
    Status flush();

    // Ends the connection with the client at once. What it has not read
    // is lost on Windows (DisconnectNamedPipe throws it away); on POSIX it
    // stays for the client to read, as it already sits in the client's
    // receive queue.
    Status disconnect();

    // Ends the connection so that the client still gets everything
    // written: Windows waits as flush() does (until the client has read it
    // or gone) and then disconnects; POSIX disconnects at once, since the
    // connection's end leaves the written bytes for the client to read
    // before it sees the end. A client that neither reads nor closes keeps
    // a Windows server waiting; end the connection with disconnect() where
    // the client may never read.
    Status finish();

    // Whether one server alone holds an address at a time, so that the
    // listener at an address tells which server holds it. POSIX: true (one
    // socket file, one listener; the file can also vanish under it).
    // Windows: false (several servers may create instances of one pipe
    // name, and something else, a file naming the server, say, must decide
    // between them).
    static bool one_server_per_address();

    // The process id of the connected client (POSIX SO_PEERCRED; Windows
    // GetNamedPipeClientProcessId). invalid when no client is connected.
    Status peer_pid(int *pid) const;

    // Releases the instance; the object becomes invalid.
    void close();

    struct Impl;

private:
    explicit PipeInstance(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The client end of one connection to a pipe.
class PipeClient {
public:
    // A client of the pipe at address. POSIX: it trusts only a server of
    // policy.uid. Windows: the policy is not used (the server's DACL is
    // what keeps others out, and refuses the open with other_user).
    PipeClient(std::string address, const AccessPolicy &policy);
    ~PipeClient();
    PipeClient(PipeClient &&) noexcept;
    PipeClient &operator=(PipeClient &&) noexcept;

    // Waits up to timeout_ms for a free instance (WaitNamedPipeA; 0 means
    // the pipe's default of 5000 ms). no_endpoint at once when the pipe
    // does not exist (POSIX: also when no listener is behind the socket
    // file); timed_out when no instance became free in time; path_too_long
    // when the address cannot be a socket's. POSIX keeps the connection a
    // successful wait made, and open() uses it, so no empty connection
    // reaches the server; a new wait() drops an unopened one.
    Status wait(unsigned timeout_ms);

    // Opens the pipe for reading and writing (OPEN_EXISTING, no sharing,
    // the client end in byte read mode). ok at once when already open.
    // Windows: when another client took the free instance first
    // (ERROR_PIPE_BUSY), it waits for the next free instance (as long as
    // the last wait() allowed, but at least 5000 ms, so that a short probe
    // before it does not turn a crowd of clients into a failure) and opens
    // again, many times if
    // need be, so a busy pipe is not a failure while its server keeps
    // making instances; busy only when that goes on past a limit.
    // POSIX: connects itself when no wait() came first, without waiting
    // (busy when the listener's backlog is full), and fails with
    // other_user when the server is not of policy.uid, before anything is
    // sent. Both: other_user when the system refuses the caller the pipe
    // of another user. Otherwise the reasons of wait().
    Status open();

    // Writes the whole request as one message; *written gets the count.
    // peer_gone when the server has gone; invalid when not open.
    Status write(const char *data, std::size_t size, std::size_t *written);

    // One read of at most max bytes of the answer, in byte mode: a longer
    // answer gives its first max bytes, the rest waits for the next read.
    // A successful read of 0 bytes is possible (the server wrote an empty
    // message); peer_gone when the server closed without answering;
    // invalid when not open. Blocks until the answer arrives; there is no
    // time-out.
    Status read(char *buf, std::size_t max, std::size_t *got);

    // The process id of the server at the other end of the open
    // connection (POSIX SO_PEERCRED; Windows GetNamedPipeServerProcessId).
    // invalid when not open.
    Status peer_pid(int *pid) const;

    // Closes the connection if one is open.
    void close();

    // The address the object was made with.
    const std::string &address() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
