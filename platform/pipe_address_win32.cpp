// Where a pipe lives on Windows: the pipe name itself. A named pipe has no
// file to tell apart, so the questions about the file at an address have
// no answer here.
#include "pipe.h"

#include <windows.h>

#include "unique_handle.h"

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

// A connection to a free instance asks its server's process id and closes
// without a word; the server sees a client that went away.
Status live_server_pid(const std::string &address, const AccessPolicy &, int *pid) {
    *pid = 0;
    // Long enough for a server between two instances; a server whose
    // instances all stay taken for longer is busy, and said so.
    constexpr DWORD kProbeWaitMs = 500;
    if (!WaitNamedPipeA(address.c_str(), kProbeWaitMs))
        return endpoint_failure(static_cast<int>(GetLastError()), address);
    unique_handle probe(
        CreateFileA(address.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!probe) return endpoint_failure(static_cast<int>(GetLastError()), address);
    ULONG server = 0;
    if (!GetNamedPipeServerProcessId(probe.get(), &server)) {
        return os_failure(static_cast<int>(GetLastError()), "GetNamedPipeServerProcessId");
    }
    if (server == GetCurrentProcessId()) return Status(Errc::no_endpoint, 0, "only the calling process serves there");
    *pid = static_cast<int>(server);
    return Status();
}

}  // namespace platform
