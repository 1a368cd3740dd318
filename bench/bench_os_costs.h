// What each system call of a warm call costs by itself. Every call is made
// in a loop in this one process, without any process or thread waiting for
// another, so a figure is the call's own CPU time: what cutting it saves.
// The exchange is made in one thread (client and server ends of one
// connection); its calls never block, as every byte is there before it is
// read. One implementation file per OS (bench_os_costs_posix.cpp,
// bench_os_costs_win32.cpp) chosen by the build.
#pragma once

#include <string>
#include <vector>

namespace bench {

// One system call (or a group that is always made together), timed.
struct CallCost {
    std::string name;
    double median_us = 0;
    double mean_us = 0;
};

// Times the calls of a warm call: the private folder (tmpdir) and the pid
// file (pid_file), the running service (service_pid) for the process
// check, an exchange over a pipe of this process's own, and a thread's
// start and end. iterations per call.
std::vector<CallCost> system_call_costs(const std::string &tmpdir, const std::string &pid_file, int service_pid,
                                        int iterations);

}  // namespace bench
