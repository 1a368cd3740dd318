// Where the service lives: the private folder, the names in it, the pipe's
// address and who may use the pipe, and what may stand in the way.
#include "service_place.h"

#include <cstdint>
#include <string>

#include "files.h"
#include "gemx_protocol.h"
#include "pipe.h"
#include "processes.h"
#include "veyraks.h"
#include "veyrant.h"

namespace rendezvous {

namespace {

const int kPathBuffer = 1024;

// The access mask the service pipe is created with (FILE_ALL_ACCESS).
constexpr std::uint32_t kPipeAccessMask = 0x1F01FF;

const char kLaunchLockName[] = "gemx_pkl_service.launch";
const char kFailedStartName[] = "gemx_pkl_service.failed-start";
const char kLogName[] = "gemx_pkl_service.log";
const char kStateName[] = "gemx_pkl_service.state";

std::string in_folder(const ServicePlace &place, const char *name) {
    return place.folder + platform::kPathSeparator + name;
}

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
    place.pid_file = in_folder(place, pid_file_name);
    place.pipe_name = service_pipe_name(pipe_base_name, sysutl_myloginname());
    place.address = platform::pipe_address(place.pipe_name, place.folder);
    return place;
}

std::string service_pid_file_name() { return pid_file_name; }

std::string service_state_path(const ServicePlace &place) { return in_folder(place, kStateName); }

std::string launch_lock_path(const ServicePlace &place) { return in_folder(place, kLaunchLockName); }

std::string failed_start_path(const ServicePlace &place) { return in_folder(place, kFailedStartName); }

std::string service_log_path(const ServicePlace &place) { return in_folder(place, kLogName); }

std::string previous_service_log_path(const ServicePlace &place) { return service_log_path(place) + ".1"; }

std::string temporary_path(const std::string &path) {
    return path + "." + std::to_string(platform::current_pid()) + ".tmp";
}

std::string one_line(std::string text) {
    for (char &c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

platform::Status check_service_place(const ServicePlace &place) {
    if (!place.folder_status.ok()) return place.folder_status;
    platform::Status status = platform::check_address(place.address);
    if (!status.ok()) return status;
    // Where pipes are not files (Windows), the name has no file at all and
    // nothing can stand in its way.
    platform::FileKind kind = platform::FileKind::none;
    platform::EndpointIdentity endpoint;
    if (platform::endpoint_identity(place.address, &endpoint).code() == platform::Errc::not_a_socket &&
        platform::file_kind(place.address, &kind).ok()) {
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

platform::Status owner_access_policy(platform::AccessPolicy *policy) {
    void *native = nt_owner_security_attributes(kPipeAccessMask, 1);
    if (native == nullptr) {
        return platform::Status(platform::Errc::invalid, 0, "no owner-only security attributes");
    }
    // The library's attributes are what a named pipe is created with; where
    // the pipe is a socket, the process's own user and an owner-only mode
    // say the same, and the platform takes those instead.
    *policy = platform::own_user_policy();
    policy->security_attributes = native;
    return platform::Status();
}

platform::AccessPolicy client_access_policy() { return platform::own_user_policy(); }

}  // namespace rendezvous
