// The load driver's side of its child processes: the floor's server in a
// process of its own, concurrent clients as processes (ours and the
// floor's) or as threads (the floor's second line), and fresh processes'
// first calls.
#pragma once

#include <string>
#include <thread>

#include "series.h"

namespace bench {

// The floor's server run as `gemx_bench --floor-server` in a sub-folder of
// folder, as the service is a process of its own for the bridge; stopped
// when the object goes. address() is empty when it did not start.
class FloorProcess {
public:
    explicit FloorProcess(const std::string &folder);
    ~FloorProcess();
    FloorProcess(const FloorProcess &) = delete;
    FloorProcess &operator=(const FloorProcess &) = delete;
    const std::string &address() const { return address_; }
    // Its process id, 0 when unknown.
    int pid() const { return pid_; }

private:
    std::string stop_file_;
    std::string address_;
    int pid_ = 0;
    std::thread runner_;
};

// n client processes calling for ms milliseconds from a common start:
// ours (gemx_bench --client, the bridge) when floor_address is empty,
// otherwise the floor's (gemx_bench --floor-client). Their out files go to
// folder. *latest_us: how late the last client made its first call after
// the common start; a late client calls in a shorter window, so a large
// figure makes the series' calls per second too low. *cpu_per_call: the
// clients' and the server process's (server_pid) CPU time per call, in
// microseconds; -1 when the server's cannot be had.
Stats concurrent_processes(int n, int ms, const std::string &floor_address, const std::string &folder, int server_pid,
                           double *latest_us, double *cpu_per_call);

// n floor client threads of this process for ms milliseconds.
Stats concurrent_threads(int n, int ms, const std::string &floor_address);

// The first call of count fresh processes each.
Stats first_calls(int count, const std::string &folder);

}  // namespace bench
