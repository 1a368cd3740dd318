// The bounded log on Windows (see log_file.h): a byte-range lock on the log
// file keeps a rotation apart from every append. Byte-range locks belong
// to the handle, so each append's own open conflicts with another's, in
// this process or another. The locked byte lies far past any data: a
// Windows lock is mandatory, and this one stops no read and no append.
#include "log_file.h"

#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <utility>

#include "files.h"
#include "files_win32_internal.h"
#include "unique_handle.h"

namespace platform {

namespace {

// How often an append starts again because the log was moved between its
// open and its lock; the last round writes where it is.
constexpr int kRounds = 4;

// The locked byte: 1 TiB in, where no log reaches.
constexpr DWORD kLockOffsetHigh = 0x100;

// How long a rotation tries again while the previous file is held by a
// reader that does not share its deletion (a second in all).
constexpr int kMoveAttempts = 500;
constexpr DWORD kMovePauseMs = 2;

// Opens the log at path for appending (and reading, which a lock needs;
// without write access to its data every write goes to the file's end):
// created when missing, never through a reparse point, only a regular
// file; shared with every other writer and with a rotation's rename.
Status open_log(const std::string &path, unique_handle *out) {
    unique_handle file(CreateFileA(path.c_str(), GENERIC_READ | FILE_APPEND_DATA,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return refused_open(path, GetLastError());
    Status regular = check_regular(file.get(), path);
    if (!regular.ok()) return regular;
    *out = std::move(file);
    return Status();
}

// The open log and the lock this append holds on it, let go of before the
// handle closes (Windows frees a closed handle's locks only in its own
// time).
struct OpenLog {
    unique_handle file;
    bool locked = false;

    OpenLog() = default;
    OpenLog(const OpenLog &) = delete;
    OpenLog &operator=(const OpenLog &) = delete;
    ~OpenLog() { unlock(); }

    // Takes the lock, waiting up to kLogLockWaitMs. False when it could
    // not be had.
    bool lock() {
        const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | LOCKFILE_EXCLUSIVE_LOCK;
        const ULONGLONG deadline = GetTickCount64() + kLogLockWaitMs;
        for (;;) {
            OVERLAPPED at{};
            at.OffsetHigh = kLockOffsetHigh;
            if (LockFileEx(file.get(), flags, 0, 1, 0, &at)) {
                locked = true;
                return true;
            }
            if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) return false;
            Sleep(1);
        }
    }

    void unlock() {
        if (!locked) return;
        OVERLAPPED at{};
        at.OffsetHigh = kLockOffsetHigh;
        UnlockFileEx(file.get(), 0, 1, 0, &at);
        locked = false;
    }
};

// The system's number for the open file within its volume (the log and
// whatever lies at its path share a folder, so a volume). Asked of the
// file system directly: the identity GetFileInformationByHandle gives
// takes the volume's serial number too, which costs Wine a look at the
// volume each time (hundreds of microseconds).
bool file_index(HANDLE file, std::uint64_t *index) {
    struct {
        LARGE_INTEGER index_number;
    } internal{};
    IO_STATUS_BLOCK io{};
    constexpr auto kFileInternalInformation = static_cast<FILE_INFORMATION_CLASS>(6);
    if (NtQueryInformationFile(file, &io, &internal, sizeof internal, kFileInternalInformation) < 0) return false;
    *index = static_cast<std::uint64_t>(internal.index_number.QuadPart);
    return true;
}

// Whether the file open as file is the log to write: still at path
// (*moved when it was moved since the open); *size is its size now.
Status still_the_log(const std::string &path, HANDLE file, std::uint64_t *size, bool *moved) {
    FILE_STANDARD_INFO standard{};
    if (!GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard)) {
        return os_failure(static_cast<int>(GetLastError()), path);
    }
    *size = static_cast<std::uint64_t>(standard.EndOfFile.QuadPart);
    std::uint64_t open_index = 0;
    if (!file_index(file, &open_index)) return os_failure(static_cast<int>(GetLastError()), path);
    unique_handle named(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    std::uint64_t named_index = 0;
    *moved = !named || !file_index(named.get(), &named_index) || named_index != open_index;
    return Status();
}

// True when the log open as file leaves room for line and the slack: it
// cannot be a log that was moved, which was full (see log_file.h).
bool far_from_full(HANDLE file, std::size_t line, std::size_t limit) {
    FILE_STANDARD_INFO standard{};
    return GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) &&
           static_cast<std::uint64_t>(standard.EndOfFile.QuadPart) + line + log_slack(limit) <= limit;
}

// One write of the whole line at the file's end.
Status write_line(HANDLE file, const std::string &path, const std::string &line) {
    DWORD written = 0;
    if (!WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr)) {
        return os_failure(static_cast<int>(GetLastError()), path);
    }
    if (written != line.size()) return Status(Errc::too_large, 0, path);
    return Status();
}

// Moves the log to previous, trying again for a while when previous is a
// regular file that a reader holds; 0 on success, else the last error.
DWORD move_to_previous(const std::string &path, const std::string &previous) {
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(path.c_str(), previous.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
        const DWORD error = GetLastError();
        FileKind kind = FileKind::none;
        const bool held_file = (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) &&
                               file_kind(previous, &kind).ok() && kind == FileKind::regular;
        if (!held_file || attempt + 1 >= kMoveAttempts) return error;
        Sleep(kMovePauseMs);
    }
}

// Why previous cannot take the log: what lies there when that is no
// regular file (a directory, mostly), else the move's own reason.
Status refused_by(const std::string &previous, DWORD error) {
    FileKind kind = FileKind::none;
    if (file_kind(previous, &kind).ok() && kind != FileKind::none && kind != FileKind::regular) {
        return not_regular(kind, previous);
    }
    return os_failure(static_cast<int>(error), previous);
}

// Empties the log open as file where it lies: its own handle may only
// append, so a second one, checked to be the same file, cuts it.
Status empty_in_place(const std::string &path, HANDLE file) {
    unique_handle writer(
        CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!writer) return os_failure(static_cast<int>(GetLastError()), path);
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (!file_index(file, &a) || !file_index(writer.get(), &b) || a != b) {
        return Status(Errc::system, 0, path + " changed while it was emptied");
    }
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(writer.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(writer.get())) {
        return os_failure(static_cast<int>(GetLastError()), path);
    }
    return Status();
}

}  // namespace

Status append_to_log(const std::string &path, const std::string &previous, const std::string &line, std::size_t limit,
                     LogAppend *what) {
    LogAppend unwanted;
    LogAppend &done = what != nullptr ? *what : unwanted;
    done = LogAppend();
    for (int round = 0;; ++round) {
        const bool last_round = round >= kRounds;
        OpenLog log;
        Status opened = open_log(path, &log.file);
        if (!opened.ok()) return opened;
        const HANDLE file = log.file.get();
        // Each append holds the log alone for its look at the size and its
        // write (or the rotation): Wine appends by a look at the end and a
        // write there, which two writers at once would both use, so even
        // a log far from full is written under the lock here.
        if (!log.lock()) return write_line(file, path, line);
        // Far from full, the file locked is the log (a moved log was full).
        if (far_from_full(file, line.size(), limit)) return write_line(file, path, line);
        std::uint64_t size = 0;
        bool moved = false;
        Status looked = still_the_log(path, file, &size, &moved);
        if (!looked.ok()) return looked;
        if (moved) {
            // Moved since the open: the new log is opened.
            if (!last_round) continue;
            return write_line(file, path, line);
        }
        if (size == 0 || size + line.size() <= limit) return write_line(file, path, line);
        const DWORD error = move_to_previous(path, previous);
        if (error == 0) {
            // The next round opens the new log; closing this one lets the
            // writers waiting on it find it moved.
            done.rotated = true;
            continue;
        }
        if ((error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && !last_round) continue;
        // The previous file's place takes nothing: the log is emptied where
        // it lies, so it stays bounded and its newest lines go on.
        const Status emptied = empty_in_place(path, file);
        if (!emptied.ok()) return emptied;
        done.emptied_in_place = true;
        done.previous_refused = refused_by(previous, error);
        return write_line(file, path, line);
    }
}

}  // namespace platform
