// The calling user's pipes as the service and the bridge make and open
// them: the address in the user's temporary directory (as it is now) and
// the owner-only access from the security library. For tests that play one
// end of the service pipe, or another pipe of their own, against the other.
#pragma once

#include <string>

#include "pipe.h"

namespace kestrin_test {

// The address of the pipe called pipe_name ("\\.\pipe\...") for the
// calling user now.
std::string user_pipe_address(const std::string &pipe_name);

// A client of that pipe that trusts only the calling user's server.
platform::PipeClient user_pipe_client(const std::string &pipe_name);

// An instance of that pipe, made as the service makes its instances;
// invalid when it cannot be made (the reason in *why when given).
platform::PipeInstance user_pipe_instance(const std::string &pipe_name, platform::Status *why = nullptr);

}  // namespace kestrin_test
