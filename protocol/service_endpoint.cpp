// The service endpoint and its owner-only access, from the user and
// security libraries.
#include "service_endpoint.h"

#include <cstdint>

#include "gemx_protocol.h"
#include "veyraks.h"
#include "veyrant.h"

namespace {

// The access mask the service pipe is created with (FILE_ALL_ACCESS).
constexpr std::uint32_t kPipeAccessMask = 0x1F01FF;

}  // namespace

ServiceEndpoint service_endpoint(const std::string &base_name, const std::string &tmpdir) {
    ServiceEndpoint endpoint;
    endpoint.pipe_name = service_pipe_name(base_name, sysutl_myloginname());
    endpoint.address = platform::pipe_address(endpoint.pipe_name, tmpdir);
    return endpoint;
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
