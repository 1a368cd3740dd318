// Message framing of the POSIX pipe: every message is a 4-byte
// little-endian length followed by its bytes, so a reader can tell where a
// message ends exactly as a message-mode pipe does, and never reads into
// the next one.
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pipe_posix_internal.h"

namespace platform::posix_pipe {
namespace {

// Sends all of the iovecs, retrying short sends and interruptions. Never
// raises SIGPIPE: a peer that has gone gives peer_gone.
Status send_all(int fd, iovec *iov, int count) {
    while (count > 0) {
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = static_cast<std::size_t>(count);
        const ssize_t n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        auto left = static_cast<std::size_t>(n);
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
    }
    return Status();
}

// Receives exactly size bytes; peer_gone when the peer closes first.
Status recv_full(int fd, void *buf, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = ::recv(fd, static_cast<char *>(buf) + done, size - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) return Status(Errc::peer_gone);
        done += static_cast<std::size_t>(n);
    }
    return Status();
}

}  // namespace

Status send_message(int fd, const char *data, std::size_t size) {
    if (size > 0xFFFFFFFFu) return Status(Errc::too_large, 0, std::to_string(size) + " bytes");
    const auto length = static_cast<std::uint32_t>(size);
    unsigned char header[4] = {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
                               static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    iovec iov[2] = {{header, sizeof header}, {const_cast<char *>(data), size}};
    return send_all(fd, iov, size > 0 ? 2 : 1);
}

Status MessageReader::fill(int fd, std::size_t need) {
    if (begin_ > 0 && end_ - begin_ < need && kAhead - begin_ < need) {
        std::memmove(ahead_, ahead_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    while (end_ - begin_ < need) {
        const ssize_t n = ::recv(fd, ahead_ + end_, kAhead - end_, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) return Status(Errc::peer_gone);
        end_ += static_cast<std::size_t>(n);
    }
    return Status();
}

Status MessageReader::read(int fd, char *buf, std::size_t max, std::size_t *got, bool *message_done) {
    *got = 0;
    *message_done = false;
    if (!in_message_) {
        Status status = fill(fd, 4);
        if (!status.ok()) return status;
        const auto *header = reinterpret_cast<const unsigned char *>(ahead_ + begin_);
        remaining_ = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                     static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
        begin_ += 4;
        in_message_ = true;
    }
    const std::size_t want = std::min<std::size_t>(max, remaining_);
    // What was read ahead first, then the rest straight into the caller's
    // buffer: a long message does not pass through the small one.
    const std::size_t taken = std::min(want, end_ - begin_);
    std::memcpy(buf, ahead_ + begin_, taken);
    begin_ += taken;
    if (begin_ == end_) begin_ = end_ = 0;
    Status status = recv_full(fd, buf + taken, want - taken);
    if (!status.ok()) return status;
    remaining_ -= static_cast<std::uint32_t>(want);
    *got = want;
    *message_done = remaining_ == 0;
    if (*message_done) in_message_ = false;
    return Status();
}

}  // namespace platform::posix_pipe
