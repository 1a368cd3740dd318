// The helper's OS services on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "helper_os.h"
#include "unique_fd.h"

namespace gemx_helper {

const char kPathSeparator = '/';

bool path_exists(const std::string &path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

bool append_to_file(const std::string &path, const std::string &bytes) {
    // O_APPEND: the write lands at the end as it is at that moment, whoever
    // else appends, so lines of several helpers never overlap.
    platform::unique_fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
    if (!fd) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Closed here rather than by the owner, because a failed close can
    // mean the bytes never reached the file.
    return ::close(fd.release()) == 0;
}

void use_binary_stdio() {}

}  // namespace gemx_helper
