// Files, directories and time on POSIX. Every stream is opened
// close-on-exec ("e"), so programs started by the process inherit none.
#include "files.h"

#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <utility>

#include <fcntl.h>

#include "unique_fd.h"

namespace platform {

const char kPathSeparator = '/';
const char kExeSuffix[] = "";

namespace {

FileKind kind_of(mode_t mode) {
    if (S_ISREG(mode)) return FileKind::regular;
    if (S_ISDIR(mode)) return FileKind::directory;
    if (S_ISLNK(mode)) return FileKind::link;
    if (S_ISSOCK(mode)) return FileKind::socket;
    return FileKind::other;
}

}  // namespace

Status file_kind(const std::string &path, FileKind *kind) {
    *kind = FileKind::none;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        Status failure = os_failure(errno, path);
        return failure.code() == Errc::not_found ? Status() : failure;
    }
    *kind = kind_of(st.st_mode);
    return Status();
}

namespace {

// Opens the regular file at path for reading, as an untrusted path is
// opened: O_NONBLOCK, since opening a FIFO with no writer (or a device)
// would otherwise wait (it changes nothing for a regular file), and
// O_NOFOLLOW, so a link is refused, not followed. The kind is asked of the
// open file, not of the path before the open, so nothing can be swapped in
// between; and before any read, since a read from a FIFO would take bytes
// its writer meant for someone else. *st is the open file's.
Status open_regular_for_reading(const std::string &path, unique_fd *out, struct stat *st) {
    unique_fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        Status failure = os_failure(errno, path);
        if (failure.code() == Errc::not_found || failure.code() == Errc::access_denied) return failure;
        // ELOOP (a link), ENXIO (a socket) and the like: say what lies there.
        FileKind kind = FileKind::none;
        if (!file_kind(path, &kind).ok() || kind == FileKind::none || kind == FileKind::regular) return failure;
        return not_regular(kind, path);
    }
    if (::fstat(fd.get(), st) != 0) return os_failure(errno, path);
    if (!S_ISREG(st->st_mode)) return not_regular(kind_of(st->st_mode), path);
    *out = std::move(fd);
    return Status();
}

}  // namespace

Status read_regular_file(const std::string &path, std::size_t max, std::string *text) {
    text->clear();
    unique_fd fd;
    struct stat st {};
    Status opened = open_regular_for_reading(path, &fd, &st);
    if (!opened.ok()) return opened;
    // Read in chunks of a buffer that needs no clearing: a small file,
    // the usual case, takes one read and one copy.
    char chunk[4096];
    while (text->size() < max) {
        const ssize_t n = ::read(fd.get(), chunk, std::min(sizeof chunk, max - text->size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            text->clear();
            return os_failure(err, path);
        }
        if (n == 0) break;
        text->append(chunk, static_cast<std::size_t>(n));
        // A regular file gives less than asked for only at its end.
        if (static_cast<std::size_t>(n) < sizeof chunk) break;
    }
    return Status();
}

Status read_regular_file_end(const std::string &path, std::size_t max, std::string *text, std::uint64_t *size) {
    text->clear();
    if (size != nullptr) *size = 0;
    unique_fd fd;
    struct stat st {};
    Status opened = open_regular_for_reading(path, &fd, &st);
    if (!opened.ok()) return opened;
    const std::uint64_t bytes = static_cast<std::uint64_t>(st.st_size);
    if (size != nullptr) *size = bytes;
    const std::uint64_t from = bytes > max ? bytes - max : 0;
    text->resize(static_cast<std::size_t>(bytes - from));
    std::size_t got = 0;
    while (got < text->size()) {
        const ssize_t n = ::pread(fd.get(), text->data() + got, text->size() - got, static_cast<off_t>(from + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            text->clear();
            return os_failure(err, path);
        }
        if (n == 0) break;  // cut short by a writer meanwhile
        got += static_cast<std::size_t>(n);
    }
    text->resize(got);
    return Status();
}

Status replace_file(const std::string &path, const std::string &temp, const std::string &content) {
    // A leftover of a process that had this pid, or anything else at the
    // temporary name, goes first: unlink removes a link, not its target.
    ::unlink(temp.c_str());
    unique_fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return os_failure(errno, temp);
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            ::unlink(temp.c_str());
            return os_failure(err, temp);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd.release()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return os_failure(err, temp);
    }
    // A directory may hold someone's files: it is never replaced.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        ::unlink(temp.c_str());
        return not_regular(FileKind::directory, path);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        Status failure = os_failure(errno, path);
        ::unlink(temp.c_str());
        // A directory put there since the look above (EISDIR).
        return failure.code() == Errc::not_regular ? not_regular(FileKind::directory, path) : failure;
    }
    return Status();
}

// POSIX has no sharing modes, so exclusivity comes from an advisory lock
// that every opener of the log takes: flock belongs to the open file, so a
// second open conflicts whether it comes from this process or another.
Status open_exclusive_for_append(const char *path, std::FILE **out) {
    *out = nullptr;
    if (path == nullptr) return Status(Errc::invalid, 0, "no path");
    std::FILE *f = std::fopen(path, "ae");
    if (f == nullptr) {
        Status failure = os_failure(errno, path);
        // EISDIR: a directory lies there.
        return failure.code() == Errc::not_regular ? not_regular(FileKind::directory, path) : failure;
    }
    int rc;
    do {
        rc = flock(fileno(f), LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // EWOULDBLOCK, busy, when another opener holds it.
        Status failure = os_failure(errno, path);
        std::fclose(f);
        return failure;
    }
    *out = f;
    return Status();
}

namespace {

// invalid for a null or empty directory path, which names no directory.
Status check_directory_argument(const char *path) {
    if (path == nullptr || *path == '\0') return Status(Errc::invalid, 0, "no directory path");
    return Status();
}

// The failure of a call that wanted a directory at path: a file of another
// kind there is not_a_directory, since POSIX tells it by ENOTDIR as it tells
// a missing folder on the way.
Status directory_failure(int err, const char *path) {
    Status failure = os_failure(err, path);
    struct stat st {};
    if (failure.code() == Errc::not_found && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode)) {
        return Status(Errc::not_a_directory, 0, lies_at(kind_of(st.st_mode), path));
    }
    return failure;
}

}  // namespace

Status change_directory(const char *path) {
    Status status = check_directory_argument(path);
    if (!status.ok()) return status;
    return ::chdir(path) == 0 ? Status() : directory_failure(errno, path);
}

Status is_accessible_directory(const char *path) {
    Status status = check_directory_argument(path);
    if (!status.ok()) return status;
    struct stat st {};
    if (::stat(path, &st) != 0) return os_failure(errno, path);
    if (!S_ISDIR(st.st_mode)) return Status(Errc::not_a_directory, 0, lies_at(kind_of(st.st_mode), path));
    if (::access(path, X_OK) != 0) return os_failure(errno, path);
    return Status();
}

Status physical_directory(const char *path, std::string *physical) {
    Status status = check_directory_argument(path);
    if (!status.ok()) return status;
    // realpath with no buffer allocates one of the length it needs.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path, nullptr), &std::free);
    if (!resolved) return os_failure(errno, path);
    physical->assign(resolved.get());
    return Status();
}

std::string join_to_directory(const std::string &base, const std::string &pathname) {
    if (!pathname.empty() && pathname.front() == '/') return pathname;
    if (base.empty()) return pathname;
    if (pathname.empty()) return base;
    if (base.back() == '/') return base + pathname;
    return base + '/' + pathname;
}

UtcTime utc_now() {
    std::time_t now = std::time(nullptr);
    struct tm parts {};
    if (gmtime_r(&now, &parts) == nullptr) return UtcTime{0, 0, 0, 0, 0, 0};
    return UtcTime{parts.tm_hour, parts.tm_min, parts.tm_sec, parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday};
}

bool get_environment(const char *name, std::string *value) {
    if (name == nullptr) return false;
    const char *text = std::getenv(name);
    if (text == nullptr) return false;
    if (value != nullptr) value->assign(text);
    return true;
}

Status file_identity(const std::string &path, FileIdentity *id) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return os_failure(errno, path);
    id->device = static_cast<std::uint64_t>(st.st_dev);
    id->inode = static_cast<std::uint64_t>(st.st_ino);
    return Status();
}

Status file_times(const std::string &path, FileTimes *times) {
    struct statx st {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return os_failure(errno, path);
    const auto ns = [](const statx_timestamp &t) {
        return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + static_cast<std::int64_t>(t.tv_nsec);
    };
    *times = FileTimes();
    if ((st.stx_mask & STATX_BTIME) != 0) times->born = ns(st.stx_btime);
    times->modified = ns(st.stx_mtime);
    return Status();
}

Status folder_facts(const std::string &path, FolderFacts *facts) {
    *facts = FolderFacts();
    Status looked = file_kind(path, &facts->kind);
    if (!looked.ok() || facts->kind != FileKind::directory) return looked;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return os_failure(errno, path);
    facts->owned_by_user = st.st_uid == ::geteuid();
    facts->mode = static_cast<unsigned>(st.st_mode & 07777);
    facts->private_mode = (st.st_mode & 077) == 0;
    facts->writable = ::access(path.c_str(), W_OK | X_OK) == 0;
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0) return os_failure(errno, path);
    facts->read_only_system = (fs.f_flag & ST_RDONLY) != 0;
    facts->free_bytes = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
    return Status();
}

struct FileLock::Impl {
    unique_fd fd;
};

Status FileLock::acquire(const std::string &path, unsigned timeout_ms, FileLock *out) {
    unique_fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return os_failure(errno, path);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // busy (EWOULDBLOCK) while another holder keeps it; the wait for it
        // is this call's own.
        Status failure = os_failure(errno, path);
        if (failure.code() != Errc::busy) return failure;
        if (std::chrono::steady_clock::now() >= end) return Status(Errc::timed_out, 0, path);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    out->impl_ = std::make_unique<Impl>();
    out->impl_->fd = std::move(fd);
    return Status();
}

FileLock::FileLock() = default;
FileLock::~FileLock() = default;
FileLock::FileLock(FileLock &&) noexcept = default;
FileLock &FileLock::operator=(FileLock &&) noexcept = default;
bool FileLock::held() const { return impl_ != nullptr; }

}  // namespace platform
