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

// The calling process's own user alone, in the parts of a policy that the
// system takes from the process itself: POSIX socket_mode 0600 and the
// effective uid (as the process had it when first asked: a process that
// changes its user must not rely on this), which is all a client needs to
// check its server and a server its clients. Windows: nothing (a client needs nothing there, as
// the server's DACL keeps others out; a server adds the security
// attributes it is to create with).
AccessPolicy own_user_policy();

}  // namespace platform
