// The one owner of a POSIX file descriptor. Every descriptor the product
// holds on POSIX lives in one of these, so each is closed exactly once, on
// every path, without clean-up code at the call site.
//
// Invalid value: any negative number (-1 by convention). Move-only: a
// moved-from owner is invalid. Not thread-safe: one owner is used by one
// thread at a time; the descriptor it holds may be used from several.
#pragma once

#include <unistd.h>

#include <utility>

namespace platform {

class unique_fd {
public:
    unique_fd() = default;
    explicit unique_fd(int fd) : fd_(fd < 0 ? -1 : fd) {}
    ~unique_fd() { reset(); }
    unique_fd(unique_fd &&other) noexcept : fd_(other.release()) {}
    unique_fd &operator=(unique_fd &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_fd(const unique_fd &) = delete;
    unique_fd &operator=(const unique_fd &) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    explicit operator bool() const { return valid(); }

    // Gives the descriptor up without closing it; the owner becomes invalid.
    int release() { return std::exchange(fd_, -1); }

    // Closes the descriptor held (if any) and takes fd instead.
    void reset(int fd = -1) {
        const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
        if (old >= 0) ::close(old);
    }

private:
    int fd_ = -1;
};

}  // namespace platform
