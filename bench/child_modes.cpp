// The modes gemx_bench runs as a child of the load driver.
#include "child_modes.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench_os.h"
#include "bench_os_costs.h"
#include "bridge_client.h"
#include "gemx_protocol.h"
#include "series.h"
#include "service_place.h"
#include "service_records.h"

namespace bench {
namespace {

// The common start: says it is ready (<out>.ready), waits for the driver's
// go file, which holds the start time once every client is ready, and
// sleeps until then. 0 when no go file came within a minute.
long long common_start(const std::string &go_file, const std::string &out) {
    std::ofstream(out + ".ready") << "ready\n";
    for (int i = 0; i < 12000; ++i) {
        std::ifstream in(go_file);
        long long start = 0;
        if (in >> start && start > 0) {
            sleep_until_ns(start);
            return start;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// Calls call() from the common start until the window of ms ends, then
// writes the failures, the lateness of the first call, the CPU time the
// calls took (us) and the latencies to out.
int timed_window(const std::function<bool()> &call, const std::string &go_file, int ms, const std::string &out) {
    std::vector<double> us;
    us.reserve(65536);
    long failures = 0;
    const long long start_ns = common_start(go_file, out);
    if (start_ns == 0) return 2;
    const long long end = start_ns + ms * 1000000LL;
    const double cpu0 = own_cpu_us();
    const long long first = now_ns();
    for (long long now = first; now < end; now = now_ns()) {
        if (!call()) ++failures;
        us.push_back(elapsed_us(now, now_ns()));
    }
    const double cpu = own_cpu_us() - cpu0;
    std::ofstream o(out);
    o << failures << '\n' << elapsed_us(start_ns, first) << '\n' << cpu << '\n';
    for (double v : us) o << v << '\n';
    return o ? 0 : 2;
}

// One of our concurrent clients: the bridge is loaded before the start.
int client_main(const std::string &go_file, int ms, const std::string &out) {
    Bridge bridge;
    if (!load_bridge(&bridge)) return 2;
    return timed_window([&] { return bridge.invoke(0, 0, "") == 0; }, go_file, ms, out);
}

// One of the floor's concurrent clients.
int floor_client_main(const std::string &address, const std::string &go_file, int ms, const std::string &out) {
    const std::string request = floor_request();
    return timed_window([&] { return floor_call(address, request); }, go_file, ms, out);
}

// The floor's server run in a process of its own: it writes its address and
// its process id to <folder>/floor_address.txt and serves until
// <folder>/floor_stop appears.
int floor_server_main(const std::string &folder) {
    auto server = FloorServer::start(folder);
    if (!server) return 2;
    const std::string address_file = folder + separator() + "floor_address.txt";
    {
        std::ofstream o(address_file + ".new");
        o << server->address() << '\n' << own_pid() << '\n';
    }
    std::rename((address_file + ".new").c_str(), address_file.c_str());
    const std::string stop = folder + separator() + "floor_stop";
    while (!std::filesystem::exists(stop)) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return 0;
}

// One process's first call, timed, written to out: what the bridge's
// trace decision and log cost when KESTRIN_GEMXBRIDGE_TRACE_DIR is set.
int first_call_main(const char *out) {
    Bridge bridge;
    if (!load_bridge(&bridge)) return 2;
    long long s = now_ns();
    int r = bridge.invoke(0, 0, "");
    double us = elapsed_us(s, now_ns());
    std::ofstream o(out);
    o << (r != 0) << '\n' << us << '\n';
    return o ? 0 : 2;
}

// warm_up unmarked calls, then n calls each between a begin and an end
// mark, so that a system-call trace of this process can be cut into calls
// (bench/syscalls-per-call does). The exit status counts failed calls.
int marked_calls(const std::function<bool()> &call, int warm_up, int n) {
    int failures = 0;
    for (int i = 0; i < warm_up; ++i) failures += !call();
    for (int i = 0; i < n; ++i) {
        mark("gemx_bench call begin");
        failures += !call();
        mark("gemx_bench call end");
    }
    return failures > 0;
}

int warm_calls_main(int warm_up, int n) {
    Bridge bridge;
    if (!load_bridge(&bridge)) return 2;
    return marked_calls([&] { return bridge.invoke(0, 0, "") == 0; }, warm_up, n);
}

int floor_calls_main(const std::string &address, int warm_up, int n) {
    const std::string request = floor_request();
    return marked_calls([&] { return floor_call(address, request); }, warm_up, n);
}

// Prints what each system call of a warm call costs by itself, against
// the running service of the private folder.
int syscall_costs_main(int iterations) {
    const rendezvous::ServicePlace place = rendezvous::locate_service();
    int pid = 0;
    if (!rendezvous::read_pid_file(place, &pid).ok() || !process_alive(pid)) {
        std::fprintf(stderr, "gemx_bench: no service runs in %s\n", place.folder.c_str());
        return 2;
    }
    const std::vector<CallCost> costs = system_call_costs(place.folder, place.pid_file, pid, iterations);
    std::printf("  %-64s %10s %10s\n", "system call (each timed alone)", "median us", "mean us");
    for (const CallCost &c : costs) std::printf("  %-64s %10.2f %10.2f\n", c.name.c_str(), c.median_us, c.mean_us);
    return costs.empty() ? 2 : 0;
}

}  // namespace

int child_main(int argc, char **argv, bool *handled) {
    *handled = true;
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--client" && argc == 5) {
        return client_main(argv[2], std::atoi(argv[3]), argv[4]);
    }
    if (mode == "--floor-client" && argc == 6) {
        return floor_client_main(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
    }
    if (mode == "--floor-server" && argc == 3) return floor_server_main(argv[2]);
    if (mode == "--first" && argc == 3) return first_call_main(argv[2]);
    if (mode == "--warm-calls" && argc == 4) return warm_calls_main(std::atoi(argv[2]), std::atoi(argv[3]));
    if (mode == "--syscall-costs" && argc == 3) return syscall_costs_main(std::atoi(argv[2]));
    if (mode == "--floor-calls" && argc == 5) return floor_calls_main(argv[2], std::atoi(argv[3]), std::atoi(argv[4]));
    *handled = false;
    return 0;
}

}  // namespace bench
