// Who may use what a server makes (a pipe, a named event), worked out by
// the caller with its security library and handed to the platform ready.
// The platform never looks a policy up itself.
#pragma once

#include <cstdint>

namespace platform {

struct AccessPolicy {
    // Windows: the SECURITY_ATTRIBUTES every pipe instance or event is
    // created with. Not owned; read only during the create call. Null: the
    // server refuses to create (the default DACL would let others in).
    void *security_attributes = nullptr;
    // POSIX: the permission bits of a socket file, and the one uid whose
    // processes are served (server) or trusted as the server (client).
    std::uint32_t socket_mode = 0600;
    std::uint32_t uid = 0;
};

}  // namespace platform
