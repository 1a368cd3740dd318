// The words for a kind of file, the same on every system.
#include "files.h"

namespace platform {

const char *describe(FileKind kind) {
    switch (kind) {
        case FileKind::none: return "nothing";
        case FileKind::regular: return "a regular file";
        case FileKind::directory: return "a directory";
        case FileKind::link: return "a symbolic link";
        case FileKind::socket: return "a socket";
        case FileKind::other: return "a FIFO or device";
    }
    return "an unknown kind of file";
}

std::string lies_at(FileKind kind, const std::string &path) { return std::string(describe(kind)) + " lies at " + path; }

Status not_regular(FileKind kind, const std::string &path) { return Status(Errc::not_regular, 0, lies_at(kind, path)); }

}  // namespace platform
