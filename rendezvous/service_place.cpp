// Where the service lives: the private folder, the names in it, the pipe's
// address and who may use the pipe, and what may stand in the way.
#include <cstdint>

#include "files.h"
#include "gemx_protocol.h"
#include "pipe.h"
#include "rendezvous.h"
#include "veyraks.h"
#include "veyrant.h"

namespace {

const int kPathBuffer = 1024;

// The access mask the service pipe is created with (FILE_ALL_ACCESS).
constexpr std::uint32_t kPipeAccessMask = 0x1F01FF;

const char kLaunchLockName[] = "gemx_pkl_service.launch";

}  // namespace

ServicePlace locate_service() {
    ServicePlace place;
    char folder[kPathBuffer] = {0};
    if (fileutl_get_tmpdir(0, folder, kPathBuffer - 1, 0) != 0) {
        place.folder_status = platform::Status(platform::Errc::unsafe_folder, 0,
                                               "the private temporary folder cannot be used (not a directory "
                                               "of the user's alone, or it cannot be made)");
    }
    place.folder = folder;
    place.pid_file = place.folder + platform::kPathSeparator + pid_file_name;
    place.pipe_name = service_pipe_name(pipe_base_name, sysutl_myloginname());
    place.address = platform::pipe_address(place.pipe_name, place.folder);
    return place;
}

std::string launch_lock_path(const ServicePlace &place) {
    return place.folder + platform::kPathSeparator + kLaunchLockName;
}

platform::Status check_service_place(const ServicePlace &place) {
    if (!place.folder_status.ok()) return place.folder_status;
    platform::Status status = platform::check_address(place.address);
    if (!status.ok()) return status;
    platform::FileKind kind = platform::FileKind::none;
    // Where pipes are not files (Windows), the name has no file at all.
    if (platform::kPipeIsSocketFile && platform::file_kind(place.address, &kind).ok() &&
        kind != platform::FileKind::none && kind != platform::FileKind::socket) {
        return platform::Status(platform::Errc::not_a_socket, 0,
                                platform::lies_at(kind, place.address) +
                                    ", where the service's pipe belongs; it is left alone: move it away");
    }
    if (platform::file_kind(place.pid_file, &kind).ok() && kind == platform::FileKind::directory) {
        return platform::Status(platform::Errc::not_regular, 0,
                                platform::lies_at(kind, place.pid_file) +
                                    ", where the service's pid file belongs; it is left alone: move it away");
    }
    return platform::Status();
}

bool owner_access_policy(platform::AccessPolicy *policy) {
    void *native = nt_owner_security_attributes(kPipeAccessMask, 1);
    if (native == nullptr) return false;
    // The library hands out the form the system's pipes take: a socket's
    // mode and owner where pipes are socket files, security attributes for
    // a named pipe otherwise.
    if (platform::kPipeIsSocketFile) {
        const auto *owner = static_cast<const nt_owner_policy_t *>(native);
        policy->socket_mode = owner->mode;
        policy->uid = owner->uid;
    } else {
        policy->security_attributes = native;
    }
    return true;
}

bool client_access_policy(platform::AccessPolicy *policy) {
    return !platform::kPipeIsSocketFile || owner_access_policy(policy);
}
