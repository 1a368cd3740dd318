// The bounded log on POSIX (see log_file.h): flock on the log file itself
// keeps a rotation apart from every append. flock belongs to the open file,
// so each append's own open conflicts with another's, in this process or
// another.
#include "log_file.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <utility>

#include <fcntl.h>

#include "files.h"
#include "unique_fd.h"

namespace platform {

namespace {

// How often an append starts again because the log was moved between its
// open and its lock. Each round follows another writer's rotation, so a
// few are plenty; the last one writes where it is.
constexpr int kRounds = 4;

// Opens the log at path for appending: created owner-only when missing,
// never through a link, never waiting on a FIFO. What was opened is looked
// at once the lock is held (still_the_log), which refuses all but a
// regular file.
Status open_log(const std::string &path, unique_fd *out) {
    unique_fd fd(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
    if (!fd) {
        const int err = errno;
        // O_NOFOLLOW refuses a link with ELOOP, and a FIFO without a reader
        // refuses a non-blocking writer with ENXIO: name what lies there.
        FileKind kind = FileKind::none;
        if (file_kind(path, &kind).ok() && kind != FileKind::none && kind != FileKind::regular) {
            return not_regular(kind, path);
        }
        return os_failure(err, path);
    }
    *out = std::move(fd);
    return Status();
}

// Takes the log's lock, waiting up to kLogLockWaitMs; false when it could
// not be had.
bool lock_log(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLogLockWaitMs);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Whether the file open at fd is the log to write: a regular file
// (not_regular otherwise), still at path (*moved when it was moved since
// the open); *size is its size now.
Status still_the_log(const std::string &path, int fd, std::size_t *size, bool *moved) {
    struct stat open_file {};
    struct stat named {};
    if (::fstat(fd, &open_file) != 0) return os_failure(errno, path);
    if (!S_ISREG(open_file.st_mode)) {
        return not_regular(S_ISDIR(open_file.st_mode) ? FileKind::directory : FileKind::other, path);
    }
    *size = static_cast<std::size_t>(open_file.st_size);
    *moved = ::lstat(path.c_str(), &named) != 0 || open_file.st_dev != named.st_dev || open_file.st_ino != named.st_ino;
    return Status();
}

// True when the file open at fd is a regular file whose size leaves room
// for line and kLogSlack more: its writer needs no lock (see log_file.h).
bool far_from_full(int fd, std::size_t line, std::size_t limit) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::size_t>(st.st_size) + line + log_slack(limit) <= limit;
}

// One write of the whole line at the file's end.
Status write_line(int fd, const std::string &path, const std::string &line) {
    for (;;) {
        const ssize_t n = ::write(fd, line.data(), line.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_failure(errno, path);
        // A short write (a full disk) leaves a cut line; the next line still
        // begins where it ends.
        if (static_cast<std::size_t>(n) != line.size()) return Status(Errc::too_large, 0, path);
        return Status();
    }
}

// Why previous cannot take the log: what lies there when that is no
// regular file (a directory, mostly), else the rename's own reason.
Status refused_by(const std::string &previous, int rename_error) {
    FileKind kind = FileKind::none;
    if (file_kind(previous, &kind).ok() && kind != FileKind::none && kind != FileKind::regular) {
        return not_regular(kind, previous);
    }
    return os_failure(rename_error, previous);
}

}  // namespace

Status append_to_log(const std::string &path, const std::string &previous, const std::string &line, std::size_t limit,
                     LogAppend *what) {
    LogAppend unwanted;
    LogAppend &done = what != nullptr ? *what : unwanted;
    done = LogAppend();
    for (int round = 0;; ++round) {
        const bool last_round = round >= kRounds;
        unique_fd fd;
        Status opened = open_log(path, &fd);
        if (!opened.ok()) return opened;
        if (far_from_full(fd.get(), line.size(), limit)) return write_line(fd.get(), path, line);
        // Each append holds the log alone for its look at the size and its
        // write (or the rotation), so the bound is exact and only one
        // writer ever moves a full log. A writer that cannot have the lock
        // (its holder stopped) still checks what it opened.
        const bool locked = lock_log(fd.get());
        std::size_t size = 0;
        bool moved = false;
        Status looked = still_the_log(path, fd.get(), &size, &moved);
        if (!looked.ok()) return looked;
        if (!locked) return write_line(fd.get(), path, line);
        if (moved) {
            // Moved since the open: the new log is opened.
            if (!last_round) continue;
            return write_line(fd.get(), path, line);
        }
        if (size == 0 || size + line.size() <= limit) return write_line(fd.get(), path, line);
        if (::rename(path.c_str(), previous.c_str()) == 0) {
            // The next round opens the new log; closing this one lets the
            // writers waiting on it find it moved.
            done.rotated = true;
            continue;
        }
        const int err = errno;
        if (err == ENOENT && !last_round) continue;  // removed meanwhile: begin a new one
        // The previous file's place takes nothing: the log is emptied where
        // it lies, so it stays bounded and its newest lines go on.
        if (::ftruncate(fd.get(), 0) != 0) return os_failure(errno, path);
        done.emptied_in_place = true;
        done.previous_refused = refused_by(previous, err);
        return write_line(fd.get(), path, line);
    }
}

}  // namespace platform
