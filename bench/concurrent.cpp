// Starting the load driver's child processes and gathering their figures.
#include "concurrent.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench_os.h"
#include "bridge_client.h"

namespace bench {
namespace {

// Runs this program again with the given arguments and waits for it.
void run_self(const std::string &arguments) {
    std::system(shell_command(shell_quoted(self_program()) + " " + arguments).c_str());
}

}  // namespace

// Starts the server process and waits (up to 10 seconds) for its address.
FloorProcess::FloorProcess(const std::string &folder) {
    const std::string sub = folder + separator() + "floor_process";
    std::filesystem::create_directories(sub);
    const std::string address_file = sub + separator() + "floor_address.txt";
    stop_file_ = sub + separator() + "floor_stop";
    std::remove(address_file.c_str());
    std::remove(stop_file_.c_str());
    runner_ = std::thread([sub] { run_self("--floor-server " + shell_quoted(sub)); });
    for (int i = 0; i < 200 && address_.empty(); ++i) {
        std::ifstream in(address_file);
        std::getline(in, address_);
        // The file is written in text mode: a Windows line end may remain.
        if (!address_.empty() && address_.back() == '\r') address_.pop_back();
        in >> pid_;
        if (address_.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// Asks the server process to end and waits until it has.
FloorProcess::~FloorProcess() {
    std::ofstream(stop_file_) << "stop\n";
    runner_.join();
}

// Starts every client, waits until all are ready (loaded, and on Windows
// through the process start that Wine makes slow), then gives them one
// start time a little ahead and merges their out files.
Stats concurrent_processes(int n, int ms, const std::string &floor_address, const std::string &folder, int server_pid,
                           double *latest_us, double *cpu_per_call) {
    const std::string go = folder + separator() + "clients_go.txt";
    std::remove(go.c_str());
    std::vector<std::string> outs;
    outs.reserve(n);
    for (int i = 0; i < n; ++i) outs.push_back(folder + separator() + "client" + std::to_string(i) + ".txt");
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) {
        std::string window = shell_quoted(go) + " " + std::to_string(ms) + " " + shell_quoted(outs[i]);
        std::string arguments = floor_address.empty() ? "--client " + window
                                                      : "--floor-client " + shell_quoted(floor_address) + " " + window;
        threads.emplace_back([arguments] { run_self(arguments); });
    }
    for (int waited = 0; waited < 60000; waited += 5) {
        int ready = 0;
        for (const auto &out : outs) ready += std::filesystem::exists(out + ".ready");
        if (ready == n) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Clients look for the go file every 5 ms: 200 ms is ample for all.
    const long long start = now_ns() + 200000000LL;
    const double server0 = process_cpu_us(server_pid);
    {
        std::ofstream o(go + ".new");
        o << start << '\n';
    }
    std::rename((go + ".new").c_str(), go.c_str());
    for (auto &t : threads) t.join();
    const double server1 = process_cpu_us(server_pid);
    std::remove(go.c_str());
    std::vector<double> all;
    long failures = 0;
    double clients_cpu = 0;
    *latest_us = 0;
    for (int i = 0; i < n; ++i) {
        std::remove((outs[i] + ".ready").c_str());
        std::ifstream in(outs[i]);
        long f = -1;
        double late_us = 0, cpu_us = 0;
        if (!(in >> f >> late_us >> cpu_us)) {
            ++failures;  // a client that reported nothing counts as failed
            continue;
        }
        failures += f;
        if (late_us > *latest_us) *latest_us = late_us;
        clients_cpu += cpu_us;
        double v;
        while (in >> v) all.push_back(v);
        in.close();
        std::remove(outs[i].c_str());
    }
    *cpu_per_call = server0 < 0 || server1 < 0 || all.empty() ? -1 : (clients_cpu + server1 - server0) / all.size();
    return summarise(all, ms / 1000.0, failures);
}

Stats concurrent_threads(int n, int ms, const std::string &floor_address) {
    const std::string request = floor_request();
    std::vector<std::vector<double>> per(n);
    std::vector<long> failures(n, 0);
    const long long start = now_ns() + 100000000LL;
    const long long end = start + ms * 1000000LL;
    std::vector<std::thread> threads;
    threads.reserve(n);
    for (int i = 0; i < n; ++i) {
        threads.emplace_back([&, i] {
            sleep_until_ns(start);
            for (long long now = now_ns(); now < end; now = now_ns()) {
                if (!floor_call(floor_address, request)) ++failures[i];
                per[i].push_back(elapsed_us(now, now_ns()));
            }
        });
    }
    for (auto &t : threads) t.join();
    std::vector<double> all;
    long f = 0;
    for (int i = 0; i < n; ++i) {
        all.insert(all.end(), per[i].begin(), per[i].end());
        f += failures[i];
    }
    return summarise(all, ms / 1000.0, f);
}

Stats first_calls(int count, const std::string &folder) {
    std::vector<double> us;
    long failures = 0;
    const std::string out = folder + separator() + "first.txt";
    for (int i = 0; i < count; ++i) {
        run_self("--first " + shell_quoted(out));
        std::ifstream in(out);
        long f = 1;
        double v = 0;
        if (in >> f >> v) us.push_back(v);
        failures += f;
    }
    std::remove(out.c_str());
    return summarise(us, 0, failures);
}

}  // namespace bench
