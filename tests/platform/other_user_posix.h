// Platform calls made as another user, for the tests that check what the
// system's refusals turn into: a child of the test gives up root for
// another uid and makes the calls there. Only root can do this; the tests
// skip otherwise.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>

#include "status.h"

namespace kestrin_test {

// A uid and gid no account of the machine is expected to have.
constexpr uid_t kOtherUser = 12346;

// Runs body in a child that has become kOtherUser (uid, gid, no
// supplementary groups) and returns its result as the child's exit
// status: 0 when every check in it held. 126 when the child could not
// change user, -1 when it could not be made or did not end normally.
inline int run_as_other_user(const std::function<int()> &body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kOtherUser, kOtherUser, kOtherUser) != 0 ||
            ::setresuid(kOtherUser, kOtherUser, kOtherUser) != 0) {
            _exit(126);
        }
        const int failures = body();
        std::fflush(nullptr);
        _exit(failures > 125 ? 125 : failures);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// For the body of run_as_other_user: 0 when status has the reason
// expected, else 1 and a line on standard error that says what differed.
inline int check_reason(const char *what, const platform::Status &status, platform::Errc expected) {
    if (status.code() == expected) return 0;
    std::fprintf(stderr, "%s: expected \"%s\", got \"%s\"\n", what, platform::describe(expected),
                 status.message().c_str());
    return 1;
}

}  // namespace kestrin_test
