// The system calls of a warm call on POSIX, each timed by itself.
#include "bench_os_costs.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "bench_os.h"
#include "call_timings.h"
#include "unique_fd.h"

namespace bench {
namespace {

using platform::unique_fd;

// Sends a framed message as the pipe layer does: the length and the body
// as two pieces of one sendmsg.
ssize_t send_framed(int fd, const char *body, std::uint32_t n) {
    // The length goes first as four little-endian bytes, low byte first: for n = 105 they are 105,
    // 0, 0, 0.
    unsigned char len[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                            static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
    // Two iovec pieces let the kernel gather header and body in one call, with no joined buffer
    // built in user space as the floor builds one.
    iovec iov[2] = {{len, 4}, {const_cast<char *>(body), n}};
    msghdr m{};
    m.msg_iov = iov;
    m.msg_iovlen = 2;
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE, which
    // would end the driver.
    return ::sendmsg(fd, &m, MSG_NOSIGNAL);
}

// The thread does nothing, so its timed figure is creation, start, exit and join alone.
void *empty_thread(void *) { return nullptr; }

// One connection's every call, client and server end in this thread: the
// calls of ours in the order a warm call makes them, with the floor's
// variants where they differ.
void exchange(Timings &t, const sockaddr_un &addr, int listener) {
    // The lengths match the framed bodies sent below (105 and 31 bytes); being static, they are
    // built once and never inside a timed call.
    static const std::string request(105, 'r'), answer(31, 'a');
    char buf[4096];
    unique_fd client(t.time("socket", [] { return ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0); }));
    // The 10 s send time-out is set before connect and cleared with none after it; both calls
    // share one name, so their samples pool into one figure.
    const timeval tv{10, 0}, none{0, 0};
    t.time("setsockopt SO_SNDTIMEO",
           [&] { return ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv); });
    t.time("connect", [&] { return ::connect(client.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr); });
    t.time("setsockopt SO_SNDTIMEO",
           [&] { return ::setsockopt(client.get(), SOL_SOCKET, SO_SNDTIMEO, &none, sizeof none); });
    // A Unix-domain connect completes once the connection is queued on the listener, so this
    // accept4 finds it waiting and does not block.
    unique_fd server(t.time("accept4", [&] { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }));
    ucred cred{};
    socklen_t len = sizeof cred;
    // Both ends ask for their peer's credentials, reusing cred and len.
    t.time("getsockopt SO_PEERCRED", [&] { return ::getsockopt(server.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len); });
    t.time("getsockopt SO_PEERCRED", [&] { return ::getsockopt(client.get(), SOL_SOCKET, SO_PEERCRED, &cred, &len); });
    // Each send comes before the receives that read it, so every recv finds its bytes already in
    // the socket buffer and returns at once.
    t.time("sendmsg (length and body)", [&] { return send_framed(client.get(), request.data(), 105); });
    // The reader takes the 4-byte length and then exactly the 105-byte body, two receives where
    // the floor makes one.
    t.time("recvfrom (4-byte length)", [&] { return ::recv(server.get(), buf, 4, 0); });
    t.time("recvfrom (body)", [&] { return ::recv(server.get(), buf, 105, 0); });
    t.time("sendmsg (length and body)", [&] { return send_framed(server.get(), answer.data(), 31); });
    t.time("recvfrom (4-byte length)", [&] { return ::recv(client.get(), buf, 4, 0); });
    t.time("recvfrom (body)", [&] { return ::recv(client.get(), buf, 31, 0); });
    int queued = 0;
    // Asks how many bytes of the server's output are still queued.
    t.time("ioctl SIOCOUTQ", [&] { return ::ioctl(server.get(), SIOCOUTQ, &queued); });
    pollfd p{server.get(), POLLRDHUP, 0};
    // A time-out of 0 makes poll return at once, hung-up peer or not.
    t.time("poll POLLRDHUP (no wait)", [&] { return ::poll(&p, 1, 0); });
    t.time("shutdown", [&] { return ::shutdown(server.get(), SHUT_RDWR); });
    // release hands the descriptor to close, so unique_fd does not close it a second time.
    t.time("close (connected socket)", [&] { return ::close(server.release()); });
    t.time("close (connected socket)", [&] { return ::close(client.release()); });
}

// The floor's exchange: one send of length and body together, one recv of
// the whole answer on the client.
void floor_exchange(Timings &t, const sockaddr_un &addr, int listener) {
    // 109 bytes of 'r': the leading four are not a real length, as the reader below takes whatever
    // has arrived, up to 4096 bytes, in one receive.
    std::string request(4 + 105, 'r');
    char buf[4096];
    unique_fd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // Without a connection the accept below would wait for ever.
    if (::connect(client.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) return;
    unique_fd server(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    t.time("floor: sendto (length and body in one buffer)",
           [&] { return ::send(client.get(), request.data(), request.size(), MSG_NOSIGNAL); });
    // Only the request direction is timed; both ends are closed untimed when the unique_fd objects
    // go out of scope.
    t.time("floor: recvfrom (length and body at once)", [&] { return ::recv(server.get(), buf, sizeof buf, 0); });
}

}  // namespace

std::vector<CallCost> system_call_costs(const std::string &tmpdir, const std::string &pid_file, int service_pid,
                                        int iterations) {
    Timings t;
    // The link to the service's executable, whose resolution readlink times below.
    const std::string exe = "/proc/" + std::to_string(service_pid) + "/exe";
    // The driver's pid in the name keeps simultaneous runs from sharing one socket file.
    const std::string socket_path = tmpdir + "/costs_" + std::to_string(::getpid()) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // At most sizeof sun_path - 1 bytes are copied, so the zeroed last byte always ends the path,
    // even when a long path is cut short.
    std::memcpy(addr.sun_path, socket_path.c_str(), std::min(socket_path.size() + 1, sizeof addr.sun_path - 1));
    unique_fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ::unlink(socket_path.c_str());
    if (::bind(listener.get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), SOMAXCONN) != 0) {
        // No listener means no exchange can run, so no figures are returned at all.
        return {};
    }
    char buf[4096];
    struct stat st {};
    // Each iteration adds one sample to every name (two where exchange uses a name twice), so each
    // CallCost pools iterations samples or twice that.
    for (int i = 0; i < iterations; ++i) {
        t.time("geteuid", [] { return ::geteuid(); });
        t.time("newfstatat (lstat of the private folder)", [&] { return ::lstat(tmpdir.c_str(), &st); });
        // The second read finds end of file and returns 0, as a reader that loops until end of
        // file would.
        t.time("pid file: openat, newfstatat, read, read, close", [&] {
            const int fd = ::open(pid_file.c_str(), O_RDONLY | O_CLOEXEC);
            ::fstat(fd, &st);
            ssize_t n = ::read(fd, buf, sizeof buf);
            n += ::read(fd, buf, sizeof buf);
            return ::close(fd) + static_cast<int>(n);
        });
        t.time("pid file: openat, read, close", [&] {
            const int fd = ::open(pid_file.c_str(), O_RDONLY | O_CLOEXEC);
            const ssize_t n = ::read(fd, buf, sizeof buf);
            return ::close(fd) + static_cast<int>(n);
        });
        t.time("pid file: openat (no link, no wait), fstat, read, close", [&] {
            // No link is followed, a FIFO cannot block the open, and a terminal cannot become the
            // controlling one.
            const int fd = ::open(pid_file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
            ::fstat(fd, &st);
            const ssize_t n = ::read(fd, buf, sizeof buf);
            return ::close(fd) + static_cast<int>(n);
        });
        t.time("readlink /proc/<service>/exe", [&] { return ::readlink(exe.c_str(), buf, sizeof buf); });
        t.time("getcwd", [&] { return ::getcwd(buf, sizeof buf); });
        // Both exchanges open a fresh connection on the same listener each iteration.
        exchange(t, addr, listener.get());
        floor_exchange(t, addr, listener.get());
        t.time("thread: pthread_create, start, exit, join", [] {
            pthread_t th;
            if (pthread_create(&th, nullptr, empty_thread, nullptr) != 0) return -1;
            return pthread_join(th, nullptr);
        });
    }
    ::unlink(socket_path.c_str());
    // Medians and means per name, from all samples gathered above.
    return t.costs();
}

}  // namespace bench
