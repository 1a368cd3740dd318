// Where a pipe lives on Windows: the pipe name itself. A named pipe has no
// file to tell apart, and several servers may serve one name, so the
// questions about who holds an address have no answer here.
#include "pipe.h"

namespace platform {

AccessPolicy own_user_policy() { return AccessPolicy(); }

std::string pipe_address(const std::string &pipe_name, const std::string & /*folder*/) { return pipe_name; }

Status check_address(const std::string &address) {
    // The longest name a named pipe takes.
    constexpr std::size_t kMaxPipeName = 256;
    if (address.empty()) return Status(Errc::invalid, 0, "pipe name");
    if (address.size() > kMaxPipeName) {
        return Status(
            Errc::path_too_long, 0,
            "pipe name of " + std::to_string(address.size()) + " characters, at most " + std::to_string(kMaxPipeName));
    }
    return Status();
}

Status endpoint_identity(const std::string &, EndpointIdentity *) { return Status(Errc::not_supported); }

Status live_server_pid(const std::string &, const AccessPolicy &, int *pid) {
    *pid = 0;
    return Status(Errc::not_supported);
}

}  // namespace platform
