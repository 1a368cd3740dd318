// The POSIX parts of the pipe tests' helpers.
#include <sys/stat.h>
#include <unistd.h>

#include "pipe_test_util.h"

namespace pipe_test {

PipeFolder::PipeFolder() { ::chmod(path().c_str(), 0700); }

const platform::AccessPolicy &owner_policy() {
    static const platform::AccessPolicy policy = [] {
        platform::AccessPolicy p;
        p.socket_mode = 0600;
        p.uid = static_cast<std::uint32_t>(::geteuid());
        return p;
    }();
    return policy;
}

}  // namespace pipe_test
