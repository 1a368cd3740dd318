// Files, directories and time on Windows, through the C runtime's shared
// opens (_fsopen) and the system's time and environment calls.
#include "files.h"
#include "files_win32_internal.h"

#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>

#include <cctype>
#include <vector>

#include "unique_handle.h"

namespace platform {

const char kPathSeparator = '\\';
const char kExeSuffix[] = ".exe";

namespace {

// How long replace_file waits for a reader to let go of the file it
// replaces: attempts, and the pause after each refused one (a second in
// all).
constexpr int kReplaceAttempts = 500;
constexpr DWORD kReplacePauseMs = 2;

}  // namespace

FileKind kind_of(DWORD attributes) {
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return FileKind::link;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return FileKind::directory;
    return FileKind::regular;
}

Status refused_open(const std::string &path, DWORD error) {
    Status failure = os_failure(static_cast<int>(error), path);
    FileKind kind = FileKind::none;
    if (failure.code() == Errc::access_denied && file_kind(path, &kind).ok() && kind != FileKind::none &&
        kind != FileKind::regular) {
        return not_regular(kind, path);
    }
    return failure;
}

Status check_regular(HANDLE file, const std::string &path) {
    FILE_BASIC_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileBasicInfo, &info, sizeof info)) {
        return os_failure(static_cast<int>(GetLastError()), path);
    }
    const FileKind kind = kind_of(info.FileAttributes);
    return kind == FileKind::regular ? Status() : not_regular(kind, path);
}

Status file_kind(const std::string &path, FileKind *kind) {
    *kind = FileKind::none;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const Status failure = os_failure(static_cast<int>(GetLastError()), path);
        return failure.code() == Errc::not_found ? Status() : failure;
    }
    *kind = kind_of(attributes);
    return Status();
}

Status read_regular_file(const std::string &path, std::size_t max, std::string *text) {
    text->clear();
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it
    // leads to; it is refused below. A directory cannot be opened this way
    // at all.
    unique_handle file(
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return refused_open(path, GetLastError());
    text->resize(max);
    DWORD got = 0;
    const DWORD ask = max > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(max);
    if (!ReadFile(file.get(), text->data(), ask, &got, nullptr)) got = 0;
    text->resize(got);
    // Asked of the open handle after the read, so the usual path stays one
    // open, one read and one close besides this query. There are no FIFOs
    // or devices among a folder's files on Windows: a directory or a
    // reparse point is all that can lie there besides a regular file.
    Status regular = check_regular(file.get(), path);
    if (!regular.ok()) text->clear();
    return regular;
}

Status read_regular_file_end(const std::string &path, std::size_t max, std::string *text, std::uint64_t *size) {
    text->clear();
    if (size != nullptr) *size = 0;
    // Opened as read_regular_file opens: a link itself, never what it
    // leads to; shared with writers and with a rotation's rename.
    unique_handle file(
        CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) return refused_open(path, GetLastError());
    Status regular = check_regular(file.get(), path);
    if (!regular.ok()) return regular;
    LARGE_INTEGER bytes{};
    if (!GetFileSizeEx(file.get(), &bytes)) return os_failure(static_cast<int>(GetLastError()), path);
    const std::uint64_t whole = static_cast<std::uint64_t>(bytes.QuadPart);
    if (size != nullptr) *size = whole;
    const std::uint64_t from = whole > max ? whole - max : 0;
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(from);
    if (!SetFilePointerEx(file.get(), at, nullptr, FILE_BEGIN))
        return os_failure(static_cast<int>(GetLastError()), path);
    text->resize(static_cast<std::size_t>(whole - from));
    std::size_t got = 0;
    while (got < text->size()) {
        const std::size_t left = text->size() - got;
        DWORD n = 0;
        if (!ReadFile(file.get(), text->data() + got, left > 0x7FFFFFFFu ? 0x7FFFFFFFu : static_cast<DWORD>(left), &n,
                      nullptr)) {
            const DWORD error = GetLastError();
            text->clear();
            return os_failure(static_cast<int>(error), path);
        }
        if (n == 0) break;  // cut short by a writer meanwhile
        got += n;
    }
    text->resize(got);
    return Status();
}

Status replace_file(const std::string &path, const std::string &temp, const std::string &content) {
    DeleteFileA(temp.c_str());  // a leftover of a process that had this pid
    {
        unique_handle file(
            CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return os_failure(static_cast<int>(GetLastError()), temp);
        DWORD written = 0;
        if (!WriteFile(file.get(), content.data(), static_cast<DWORD>(content.size()), &written, nullptr) ||
            written != content.size()) {
            const DWORD error = GetLastError();
            file.reset();
            DeleteFileA(temp.c_str());
            return os_failure(static_cast<int>(error), temp);
        }
    }
    // A directory may hold someone's files: it is never replaced.
    FileKind kind = FileKind::none;
    if (file_kind(path, &kind).ok() && kind == FileKind::directory) {
        DeleteFileA(temp.c_str());
        return not_regular(kind, path);
    }
    // A file that someone holds open cannot be replaced, whatever sharing
    // it was opened with; readers of a pid file hold it for a moment only,
    // so the rename is tried again for a while before it counts as failed.
    for (int attempt = 0;; ++attempt) {
        if (MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return Status();
        }
        const Status failure = os_failure(static_cast<int>(GetLastError()), path);
        // A reader holding the file shows as access denied or as a sharing
        // violation (busy).
        const bool held = failure.code() == Errc::access_denied || failure.code() == Errc::busy;
        if (!held || attempt >= kReplaceAttempts) {
            DeleteFileA(temp.c_str());
            return failure;
        }
        Sleep(kReplacePauseMs);
    }
}

// Opened with the system's call rather than the runtime's _fsopen, so that
// a holder shows as the system's own sharing violation (busy) and not as
// the runtime's EACCES, which access denied gives too. The stream is what
// _fsopen(path, "a", _SH_DENYRW) makes: text mode, every write at the end.
Status open_exclusive_for_append(const char *path, std::FILE **out) {
    *out = nullptr;
    if (path == nullptr) return Status(Errc::invalid, 0, "no path");
    unique_handle file(CreateFileA(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const Status failure = os_failure(static_cast<int>(GetLastError()), path);
        // A directory refuses the open as access denied.
        FileKind kind = FileKind::none;
        if (failure.code() == Errc::access_denied && file_kind(path, &kind).ok() && kind == FileKind::directory) {
            return not_regular(kind, path);
        }
        return failure;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_APPEND | _O_TEXT);
    if (fd < 0) return Status(Errc::system, 0, std::string("no descriptor for ") + path);
    file.release();  // the descriptor owns the handle now
    std::FILE *f = _fdopen(fd, "a");
    if (f == nullptr) {
        _close(fd);
        return Status(Errc::system, 0, std::string("no stream for ") + path);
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

}  // namespace

// _chdir also keeps the runtime's note of the drive's current directory;
// the reason is the system's, from the SetCurrentDirectory call it makes.
Status change_directory(const char *path) {
    Status status = check_directory_argument(path);
    if (!status.ok()) return status;
    SetLastError(ERROR_SUCCESS);
    if (_chdir(path) == 0) return Status();
    const DWORD error = GetLastError();
    if (error == ERROR_SUCCESS) return Status(Errc::system, 0, path);
    return os_failure(static_cast<int>(error), path);
}

Status is_accessible_directory(const char *path) {
    Status status = check_directory_argument(path);
    if (!status.ok()) return status;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES) return os_failure(static_cast<int>(GetLastError()), path);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        return Status(Errc::not_a_directory, 0, lies_at(kind_of(attributes), path));
    }
    return Status();
}

// The current directory of a Windows process keeps the text it was set
// with: links in it are not followed until a file is opened, and ".." is
// taken from the text. So the path stays as it is.
Status physical_directory(const char *path, std::string *physical) {
    Status status = check_directory_argument(path);
    if (!status.ok()) return status;
    physical->assign(path);
    return Status();
}

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// True when text starts with a drive designator such as "C:".
bool has_drive(const std::string &text) {
    return text.size() >= 2 && std::isalpha(static_cast<unsigned char>(text[0])) && text[1] == ':';
}

// True when text starts with two separators: "\\server\share\...".
bool is_unc(const std::string &text) { return text.size() >= 2 && is_separator(text[0]) && is_separator(text[1]); }

// The part of base that a rooted pathname ("\x") is resolved against: its
// drive ("C:") or its "\\server\share" prefix; empty when base has neither.
std::string root_of(const std::string &base) {
    if (has_drive(base)) return base.substr(0, 2);
    if (!is_unc(base)) return std::string();
    std::size_t server_end = 2;
    while (server_end < base.size() && !is_separator(base[server_end])) ++server_end;
    if (server_end == base.size()) return base;
    std::size_t share_end = server_end + 1;
    while (share_end < base.size() && !is_separator(base[share_end])) ++share_end;
    return base.substr(0, share_end);
}

// base + "\" + rest, without doubling a separator that base ends in.
std::string append(const std::string &base, const std::string &rest) {
    if (base.empty()) return rest;
    if (rest.empty()) return base;
    if (is_separator(base.back())) return base + rest;
    return base + '\\' + rest;
}

}  // namespace

std::string join_to_directory(const std::string &base, const std::string &pathname) {
    if (is_unc(pathname)) return pathname;
    if (has_drive(pathname)) {
        if (pathname.size() >= 3 && is_separator(pathname[2])) return pathname;
        std::string rest = pathname.substr(2);
        bool same_drive = has_drive(base) && std::toupper(static_cast<unsigned char>(base[0])) ==
                                                 std::toupper(static_cast<unsigned char>(pathname[0]));
        if (same_drive) return append(base, rest);
        return pathname.substr(0, 2) + '\\' + rest;
    }
    if (!pathname.empty() && is_separator(pathname[0])) return root_of(base) + pathname;
    return append(base, pathname);
}

UtcTime utc_now() {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    return UtcTime{now.wHour, now.wMinute, now.wSecond, now.wYear, now.wMonth, now.wDay};
}

// GetEnvironmentVariableA sees the process environment, which _putenv and
// SetEnvironmentVariableA both update, and unlike the runtime's copy it can
// hold a variable whose value is empty.
bool get_environment(const char *name, std::string *value) {
    if (name == nullptr) return false;
    // The size query counts the terminating NUL, so an empty value gives 1
    // and only a missing variable gives 0.
    DWORD needed = GetEnvironmentVariableA(name, nullptr, 0);
    if (needed == 0) return false;
    // The value may change between the size query and the copy; retry until
    // it fits.
    for (;;) {
        std::vector<char> buf(needed);
        SetLastError(ERROR_SUCCESS);
        DWORD got = GetEnvironmentVariableA(name, buf.data(), needed);
        if (got == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        if (got < needed) {
            if (value != nullptr) value->assign(buf.data(), got);
            return true;
        }
        needed = got;
    }
}

Status file_identity(const std::string &path, FileIdentity *id) {
    // No access is asked for, so a program that runs, or a file another
    // opener holds, can still be looked at.
    unique_handle file(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return os_failure(static_cast<int>(GetLastError()), path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.get(), &info)) return os_failure(static_cast<int>(GetLastError()), path);
    id->device = info.dwVolumeSerialNumber;
    id->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return Status();
}

Status file_times(const std::string &path, FileTimes *times) {
    unique_handle file(CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return os_failure(static_cast<int>(GetLastError()), path);
    FILETIME created{};
    FILETIME written{};
    if (!GetFileTime(file.get(), &created, nullptr, &written)) {
        return os_failure(static_cast<int>(GetLastError()), path);
    }
    // 100-nanosecond ticks since 1601, to nanoseconds since 1970.
    const auto ns = [](const FILETIME &t) {
        const std::uint64_t ticks = (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
        constexpr std::uint64_t kTicksTo1970 = 116444736000000000ULL;
        return static_cast<std::int64_t>(ticks - kTicksTo1970) * 100;
    };
    times->born = ns(created);
    times->modified = ns(written);
    return Status();
}

Status folder_facts(const std::string &path, FolderFacts *facts) {
    *facts = FolderFacts();
    Status looked = file_kind(path, &facts->kind);
    if (!looked.ok() || facts->kind != FileKind::directory) return looked;
    const DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return os_failure(static_cast<int>(GetLastError()), path);
    facts->writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
    ULARGE_INTEGER free_to_caller{};
    if (!GetDiskFreeSpaceExA(path.c_str(), &free_to_caller, nullptr, nullptr)) {
        return os_failure(static_cast<int>(GetLastError()), path);
    }
    facts->free_bytes = free_to_caller.QuadPart;
    return Status();
}

struct FileLock::Impl {
    unique_handle file;
};

Status FileLock::acquire(const std::string &path, unsigned timeout_ms, FileLock *out) {
    unique_handle file(
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return os_failure(static_cast<int>(GetLastError()), path);
    const ULONGLONG end = GetTickCount64() + timeout_ms;
    for (;;) {
        OVERLAPPED at{};
        if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) break;
        // busy (ERROR_LOCK_VIOLATION) while another holder keeps it; the
        // wait for it is this call's own.
        const Status failure = os_failure(static_cast<int>(GetLastError()), path);
        if (failure.code() != Errc::busy) return failure;
        if (GetTickCount64() >= end) return Status(Errc::timed_out, 0, path);
        Sleep(2);
    }
    out->impl_ = std::make_unique<Impl>();
    out->impl_->file = std::move(file);
    return Status();
}

FileLock::FileLock() = default;
FileLock::~FileLock() = default;
FileLock::FileLock(FileLock &&) noexcept = default;
FileLock &FileLock::operator=(FileLock &&) noexcept = default;
bool FileLock::held() const { return impl_ != nullptr; }

}  // namespace platform
