// Where a pipe lives on Windows: the pipe name itself. A named pipe has no
// file to tell apart, and several servers may serve one name, so the
// questions about who holds an address have no answer here.
#include "pipe.h"

namespace platform {

const bool kPipeIsSocketFile = false;

std::string pipe_address(const std::string &pipe_name, const std::string & /*folder*/) { return pipe_name; }

Status endpoint_identity(const std::string &, EndpointIdentity *) { return Status(Errc::not_supported); }

Status live_server_pid(const std::string &, const AccessPolicy &, int *pid) {
    *pid = 0;
    return Status(Errc::not_supported);
}

}  // namespace platform
