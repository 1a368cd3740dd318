// The one owner of a Windows kernel handle. Every HANDLE the product holds
// on Windows lives in one of these, so each is closed exactly once, on
// every path, without clean-up code at the call site.
//
// Invalid value: both null and INVALID_HANDLE_VALUE (Win32 calls return
// one or the other on failure); an invalid owner always holds null.
// Pseudo-handles (GetCurrentProcess) must not be given to it. Move-only: a
// moved-from owner is invalid. Not thread-safe: one owner is used by one
// thread at a time; the handle it holds may be used from several.
#pragma once

#include <windows.h>

#include <utility>

namespace platform {

class unique_handle {
public:
    unique_handle() = default;
    explicit unique_handle(HANDLE h) : h_(normal(h)) {}
    ~unique_handle() { reset(); }
    unique_handle(unique_handle &&other) noexcept : h_(other.release()) {}
    unique_handle &operator=(unique_handle &&other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    unique_handle(const unique_handle &) = delete;
    unique_handle &operator=(const unique_handle &) = delete;

    HANDLE get() const { return h_; }
    bool valid() const { return h_ != nullptr; }
    explicit operator bool() const { return valid(); }

    // Gives the handle up without closing it; the owner becomes invalid.
    HANDLE release() { return std::exchange(h_, nullptr); }

    // Closes the handle held (if any) and takes h instead.
    void reset(HANDLE h = nullptr) {
        const HANDLE old = std::exchange(h_, normal(h));
        if (old != nullptr) CloseHandle(old);
    }

private:
    static HANDLE normal(HANDLE h) { return h == INVALID_HANDLE_VALUE ? nullptr : h; }
    HANDLE h_ = nullptr;
};

}  // namespace platform
