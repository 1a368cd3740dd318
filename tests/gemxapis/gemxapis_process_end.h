// How the multi-process tests of libgemxapis read the end of a process: the
// words libgemxapis's trace uses for a helper killed from outside, and the
// exit status of a child the test started. The OS facts behind them come
// from the shared test helpers.
#pragma once

#include <string>

#include "test_process.h"

namespace gemxapis_test {

// How libgemxapis's trace says that a helper killed by
// kestrin_test::kill_process ended: "ended by signal 9" (POSIX), "ended
// with exit status 9" (Windows).
inline std::string killed_end() {
    const int status = kestrin_test::kKilledStatus;
    return status < 0 ? "ended by signal " + std::to_string(-status)
                      : "ended with exit status " + std::to_string(status);
}

// Waits without limit for child to end; its exit status, or -1 when it did
// not end normally (on POSIX: a signal ended it).
inline int exit_status(kestrin_test::Process &child) {
    int status = -1;
    if (!child.wait_exit(-1, &status) || status < 0) return -1;
    return status;
}

}  // namespace gemxapis_test
