/*
 * Gives tests the calling user's pipe endpoints: the address is built from the pipe name and the
 * temporary directory fileutl_get_tmpdir reports, instances are made with the owner policy and
 * clients with the client policy from rendezvous, so both ends meet at one address.
 */
#include "user_pipe.h"

#include "service_place.h"
#include "veyraks.h"

namespace kestrin_test {
namespace {

platform::AccessPolicy owner_policy() {
    platform::AccessPolicy policy;
    // A policy that cannot be had fails the pipe made with it, which the test sees.
    (void)rendezvous::owner_access_policy(&policy);
    return policy;
}

platform::AccessPolicy client_policy() { return rendezvous::client_access_policy(); }

}  // namespace

std::string user_pipe_address(const std::string &pipe_name) {
    char tmpdir[1024] = {};
    // At most 1023 bytes are asked for, so the zeroed buffer always ends in a null.
    fileutl_get_tmpdir(0, tmpdir, 1023, 0);
    return platform::pipe_address(pipe_name, tmpdir);
}

platform::PipeClient user_pipe_client(const std::string &pipe_name) {
    return platform::PipeClient(user_pipe_address(pipe_name), client_policy());
}

platform::PipeInstance user_pipe_instance(const std::string &pipe_name, platform::Status *why) {
    platform::PipeInstance instance;
    const platform::Status status =
        platform::PipeInstance::create(user_pipe_address(pipe_name), owner_policy(), &instance);
    if (why != nullptr) *why = status;
    return instance;
}

}  // namespace kestrin_test
