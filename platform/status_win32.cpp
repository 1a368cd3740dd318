// GetLastError to a reason, once for every Windows operation of the
// platform.
#include "status.h"

#include <windows.h>

namespace platform {

Status os_failure(int os_error, std::string detail) {
    Errc code = Errc::system;
    switch (static_cast<DWORD>(os_error)) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_NAME:
        case ERROR_INVALID_DRIVE: code = Errc::not_found; break;
        case ERROR_DIRECTORY:  // a file where a folder is wanted
            code = Errc::not_a_directory;
            break;
        case ERROR_FILENAME_EXCED_RANGE: code = Errc::path_too_long; break;
        case ERROR_SEM_TIMEOUT:
        case WAIT_TIMEOUT: code = Errc::timed_out; break;
        case ERROR_PIPE_BUSY:
        case ERROR_SHARING_VIOLATION:  // another opener holds the file
        case ERROR_LOCK_VIOLATION:     // another holder keeps its lock
            code = Errc::busy;
            break;
        case ERROR_ACCESS_DENIED: code = Errc::access_denied; break;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
        case ERROR_PIPE_NOT_CONNECTED: code = Errc::peer_gone; break;
        case ERROR_NOT_SUPPORTED:
        case ERROR_CALL_NOT_IMPLEMENTED: code = Errc::not_supported; break;
        case ERROR_INVALID_HANDLE:
        case ERROR_INVALID_PARAMETER: code = Errc::invalid; break;
        default: break;
    }
    return Status(code, os_error, std::move(detail));
}

// OpenProcess reports an id that names no process (any more) as an invalid
// parameter.
Status process_failure(int os_error, std::string detail) {
    if (static_cast<DWORD>(os_error) == ERROR_INVALID_PARAMETER) {
        return Status(Errc::not_found, os_error, std::move(detail));
    }
    return os_failure(os_error, std::move(detail));
}

std::string os_error_text(int os_error) {
    char buf[512] = {};
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             static_cast<DWORD>(os_error), 0, buf, sizeof buf, nullptr);
    while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r' || buf[n - 1] == ' ' || buf[n - 1] == '.')) --n;
    if (n == 0) return "error " + std::to_string(os_error);
    return std::string(buf, n);
}

}  // namespace platform
