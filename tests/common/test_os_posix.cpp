// The shared test helpers' OS parts on POSIX: where the test program lies,
// the environment, real paths and socket files.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "test_common.h"
#include "unique_fd.h"

namespace fs = std::filesystem;

namespace kestrin_test {

// Empty, so program_path yields bin_dir(), the separator and name with nothing appended.
const char kProgramSuffix[] = "";
const bool kPipeIsSocketFile = true;
const bool kStopsBySignal = true;
const bool kFileNamesMayHoldControls = true;
const bool kTextIsUtf8 = true;

std::string bin_dir() {
    std::error_code ec;
    // With the error_code overload a failed read gives an empty path, so bin_dir() is then ""
    // rather than throwing.
    return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

void set_env(const char *name, const char *value) {
    // A null value removes the variable; otherwise the value replaces any existing one, and an
    // empty string stays set.
    if (value == nullptr) {
        ::unsetenv(name);
    } else {
        ::setenv(name, value, 1);
    }
}

bool get_env(const char *name, std::string *value) {
    // getenv returns null only for an unset variable; an empty value comes back as "" and counts
    // as set.
    const char *found = std::getenv(name);
    if (found == nullptr) return false;
    if (value != nullptr) *value = found;
    return true;
}

std::vector<std::string> temp_dir_variables() { return {"TMPDIR"}; }

std::string physical_path(const std::string &dir) {
    std::error_code ec;
    // canonical needs the path to exist; on any failure dir is returned exactly as given.
    const fs::path real = fs::canonical(dir, ec);
    return ec ? dir : real.string();
}

bool make_stale_socket(const std::string &path) {
    sockaddr_un addr{};
    // The copy below takes size()+1 bytes for the terminating NUL, so a path exactly as long as
    // sun_path is refused too.
    if (path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // Bound and closed without listening: the file stays, nobody answers.
    const platform::unique_fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // A failed socket call leaves fd false and skips bind; bind also fails when something already
    // exists at path.
    return fd && ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) == 0;
}

// Fails when path already exists; the 0600 mode is further narrowed by the umask.
bool make_fifo(const std::string &path) { return ::mkfifo(path.c_str(), 0600) == 0; }

bool change_owner_to_self(const std::string &path) { return ::chown(path.c_str(), ::geteuid(), ::getegid()) == 0; }

}  // namespace kestrin_test
