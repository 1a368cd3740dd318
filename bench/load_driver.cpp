// gemx_bench: what one call of invoke_gemx_ui costs against a warm service,
// beside the bare IPC floor measured in the same run.
//
// It loads the bridge from its own product tree like the gemx client and
// must run with a private TMPDIR (run-bench makes one), so the service it
// starts and stops is its own. The floor is compared in the same shape as
// ours: its server is a process of its own, as the service is, and its
// concurrent clients are processes, as the command-line clients that call
// the service are. The floor with its server and clients as threads of
// this process is a second line.
//
//   gemx_bench [--quick] [--results FILE]
//                            the whole run and its table; with --results,
//                            its figures as data too (results.h)
//   gemx_bench --cold N      N cold calls alone: median, fastest, slowest
//   gemx_bench --<mode> ...  a child of the run (child_modes.h)
#include <algorithm>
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
#include "bridge_client.h"
#include "child_modes.h"
#include "concurrent.h"
#include "gemx_protocol.h"
#include "pipe.h"
#include "results.h"
#include "series.h"
#include "service_place.h"
#include "service_records.h"

namespace {

using bench::Bridge;
using bench::elapsed_us;
using bench::print_header;
using bench::print_row;
using bench::ratio;
using bench::Stats;
using bench::summarise;

std::string private_tmpdir() { return rendezvous::locate_service().folder; }

// The pid the pid file names, or 0.
int service_pid() {
    int pid = 0;
    // No pid file, or none readable, leaves 0: no service.
    (void)rendezvous::read_pid_file(rendezvous::locate_service(), &pid);
    return pid;
}

// The figures of one sequential run: ours, the floor with its server in a
// process of its own (the like-for-like floor), and the floor with client
// and server in this process. CPU time per call in microseconds: each
// client's own and its server process's (-1 where it cannot be had), and
// the in-process floor's, both ends together.
struct Sequential {
    Stats ours, floor, floor_in_process;
    double ours_client_cpu = -1, ours_server_cpu = -1, floor_client_cpu = -1, floor_server_cpu = -1;
    double in_process_cpu = -1;
};

// Calls of one kind for one block; adds its wall time to *seconds and this
// process's CPU time to *cpu_us.
void block(const std::function<bool()> &call, int calls, std::vector<double> *us, long *failures, double *seconds,
           double *cpu_us = nullptr) {
    const double c0 = bench::own_cpu_us();
    const long long t0 = bench::now_ns();
    for (int i = 0; i < calls; ++i) {
        const long long s = bench::now_ns();
        if (!call()) ++*failures;
        us->push_back(elapsed_us(s, bench::now_ns()));
    }
    *seconds += (bench::now_ns() - t0) / 1e9;
    if (cpu_us) *cpu_us += bench::own_cpu_us() - c0;
}

// CPU time a process used between two readings, per call; -1 when unknown.
double per_call(double before, double after, std::size_t calls) {
    return before < 0 || after < 0 || calls == 0 ? -1 : (after - before) / calls;
}

// The two server processes of a sequential run, for their CPU time.
struct Servers {
    int service_pid = 0;
    int floor_pid = 0;
};

// Sequential calls, blocks of ours and of both floors alternating so that
// drift in the machine's load touches all three alike. Each server is idle
// while the others' blocks run, so its CPU time over the whole run is its
// share of its own calls.
Sequential sequential(Bridge &bridge, const std::string &floor_process, const std::string &floor_local,
                      const Servers &servers, int calls) {
    const std::string request = bench::floor_request();
    std::vector<double> us[3];
    long failures[3] = {0, 0, 0};
    double seconds[3] = {0, 0, 0};
    double cpu[3] = {0, 0, 0};
    const std::function<bool()> calls_of[3] = {
        [&] { return bridge.invoke(0, 0, "") == 0; },
        [&] { return bench::floor_call(floor_process, request); },
        [&] { return bench::floor_call(floor_local, request); },
    };
    const double service0 = bench::process_cpu_us(servers.service_pid);
    const double floor0 = bench::process_cpu_us(servers.floor_pid);
    const int blocks = 10;
    for (int b = 0; b < blocks; ++b) {
        for (int k = 0; k < 3; ++k) block(calls_of[k], calls / blocks, &us[k], &failures[k], &seconds[k], &cpu[k]);
    }
    Sequential r;
    r.ours_server_cpu = per_call(service0, bench::process_cpu_us(servers.service_pid), us[0].size());
    r.floor_server_cpu = per_call(floor0, bench::process_cpu_us(servers.floor_pid), us[1].size());
    r.ours_client_cpu = per_call(0, cpu[0], us[0].size());
    r.floor_client_cpu = per_call(0, cpu[1], us[1].size());
    r.in_process_cpu = per_call(0, cpu[2], us[2].size());
    r.ours = summarise(us[0], seconds[0], failures[0]);
    r.floor = summarise(us[1], seconds[1], failures[1]);
    r.floor_in_process = summarise(us[2], seconds[2], failures[2]);
    return r;
}

// Sequential exchanges with the running service through the platform's pipe
// client alone, without the bridge's discovery, request building and trace
// scopes: what the service and the pipe layer cost beyond the floor.
Stats direct_pipe_series(int calls) {
    const rendezvous::ServicePlace endpoint = rendezvous::locate_service();
    const platform::AccessPolicy policy = rendezvous::client_access_policy();
    const std::string request = bench::floor_request();
    std::vector<double> us;
    long failures = 0;
    double seconds = 0;
    block(
        [&] {
            platform::PipeClient client(endpoint.address, policy);
            std::size_t written = 0, got = 0;
            char buf[4096];
            const bool ok = client.wait(10000).ok() && client.open().ok() &&
                            client.write(request.data(), request.size(), &written).ok() &&
                            client.read(buf, sizeof buf - 1, &got).ok();
            client.close();
            return ok;
        },
        calls, &us, &failures, &seconds);
    return summarise(us, seconds, failures);
}

// Calls of one operation with one argument string.
Stats operation_series(Bridge &bridge, int op, const std::string &args, int calls) {
    std::vector<double> us;
    long failures = 0;
    double seconds = 0;
    block([&] { return bridge.invoke(0, op, args.c_str()) == 0; }, calls, &us, &failures, &seconds);
    return summarise(us, seconds, failures);
}

std::string operands(int n, const char *stem) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += stem + std::to_string(i) + ".c";
    }
    return s;
}

void print_resources(const char *when, const bench::Resources &r) {
    bench::results().resources(when, r.rss_kib, r.threads, r.handles);
    std::printf("  %-38s rss %6ld KiB  threads %4ld  descriptors %4ld\n", when, r.rss_kib, r.threads, r.handles);
}

// Prints one sequential run and its ratios against the like-for-like floor.
void print_sequential(const Sequential &s) {
    bench::Results &record = bench::results();
    record.value("ratio_median", ratio(s.ours.median, s.floor.median));
    record.value("ratio_p99", ratio(s.ours.p99, s.floor.p99));
    record.value("ratio_calls_per_second", ratio(s.ours.per_second, s.floor.per_second));
    if (s.ours_server_cpu >= 0 && s.floor_server_cpu >= 0) {
        record.value("cpu_per_call_ours_us", s.ours_client_cpu + s.ours_server_cpu);
        record.value("cpu_per_call_floor_us", s.floor_client_cpu + s.floor_server_cpu);
    }
    print_row("invoke_gemx_ui op 0", s.ours);
    print_row("floor, server in a process of its own", s.floor);
    print_row("floor, server in this process", s.floor_in_process);
    std::printf("  ratio ours/floor: median %.2fx (goal 1.25x), p99 %.2fx (goal 3x), calls/s %.2fx (goal 0.8x)\n",
                ratio(s.ours.median, s.floor.median), ratio(s.ours.p99, s.floor.p99),
                ratio(s.ours.per_second, s.floor.per_second));
    std::printf("  against the in-process floor: median %.2fx, p99 %.2fx; its server in another process costs %.2fx\n",
                ratio(s.ours.median, s.floor_in_process.median), ratio(s.ours.p99, s.floor_in_process.p99),
                ratio(s.floor.median, s.floor_in_process.median));
    if (s.ours_server_cpu >= 0 && s.floor_server_cpu >= 0) {
        const double ours = s.ours_client_cpu + s.ours_server_cpu, floor = s.floor_client_cpu + s.floor_server_cpu;
        std::printf(
            "  CPU per call: ours %.1f us (client %.1f, service %.1f), floor %.1f us (client %.1f, server %.1f): "
            "%.2fx; in-process floor %.1f us\n",
            ours, s.ours_client_cpu, s.ours_server_cpu, floor, s.floor_client_cpu, s.floor_server_cpu,
            ratio(ours, floor), s.in_process_cpu);
    }
}

// Concurrent clients at 1, 4, 16 and 64: ours and the floor's as processes,
// then the floor's as threads of this process (second line).
void concurrent_series(const std::string &tmpdir, const std::string &floor_process, const std::string &floor_local,
                       const Servers &servers, int ms) {
    std::printf(
        "\nConcurrent clients, %d ms each (ours and the floor's: processes against a server process;\n"
        "the second floor line: threads against a server in this process)\n",
        ms);
    print_header();
    for (int n : {1, 4, 16, 64}) {
        double late_ours = 0, late_floor = 0, cpu_ours = -1, cpu_floor = -1;
        Stats c = bench::concurrent_processes(n, ms, "", tmpdir, servers.service_pid, &late_ours, &cpu_ours);
        Stats f = bench::concurrent_processes(n, ms, floor_process, tmpdir, servers.floor_pid, &late_floor, &cpu_floor);
        Stats t = bench::concurrent_threads(n, ms, floor_local);
        const std::string clients = std::to_string(n) + " clients, ";
        bench::results().group("concurrent_" + std::to_string(n));
        bench::results().value("clients", n);
        bench::results().value("ratio_calls_per_second", ratio(c.per_second, f.per_second));
        if (cpu_ours >= 0 && cpu_floor >= 0) {
            bench::results().value("cpu_per_call_ours_us", cpu_ours);
            bench::results().value("cpu_per_call_floor_us", cpu_floor);
        }
        print_row(clients + "ours", c);
        print_row(clients + "floor (processes)", f);
        print_row(clients + "floor (threads)", t);
        std::printf("  %-38s calls/s %.2fx of the floor (goal 0.8x), p99 %.2fx, failed %ld (goal 0)\n", "",
                    ratio(c.per_second, f.per_second), ratio(c.p99, f.p99), c.failures);
        std::printf("  %-38s against the threads' floor: calls/s %.2fx, p99 %.2fx\n", "",
                    ratio(c.per_second, t.per_second), ratio(c.p99, t.p99));
        if (cpu_ours >= 0 && cpu_floor >= 0) {
            std::printf("  %-38s CPU per call, clients and server: ours %.1f us, floor %.1f us (%.2fx)\n", "", cpu_ours,
                        cpu_floor, ratio(cpu_ours, cpu_floor));
        }
        if (late_ours > 50000 || late_floor > 50000) {
            std::printf("  %-38s a client started late: ours %.0f ms, the floor's %.0f ms (calls/s understated)\n", "",
                        late_ours / 1000, late_floor / 1000);
        }
    }
}

// Times calls calls, each with no service running; prints each one's
// result if it failed, and the median, the fastest and the slowest.
void cold_series(Bridge &bridge, int calls) {
    std::vector<double> ms;
    long failures = 0;
    for (int i = 0; i < calls; ++i) {
        bench::stop_process(service_pid(), 10000);
        const long long s = bench::now_ns();
        const int r = bridge.invoke(0, 0, "");
        ms.push_back(elapsed_us(s, bench::now_ns()) / 1000.0);
        if (r != 0) {
            ++failures;
            const std::string why = bench::last_failure(bridge);
            std::printf("  cold call %d: result %d: %s\n", i + 1, r,
                        why.empty() ? "the service answered it (its log says why)" : why.c_str());
        }
    }
    bench::results().samples("cold_call_ms", ms);
    std::sort(ms.begin(), ms.end());
    std::printf("  %d cold calls: median %.1f ms, fastest %.1f ms, slowest %.1f ms, failed %ld\n", calls,
                ms[ms.size() / 2], ms.front(), ms.back(), failures);
}

// gemx_bench --cold N: the cold series alone, N calls, for comparing one
// build's start-up with another's.
int cold_only(int calls) {
    Bridge bridge;
    if (calls <= 0 || !bench::load_bridge(&bridge)) return 2;
    std::printf("Cold start (no service running; the call starts it and waits until it serves)\n");
    cold_series(bridge, calls);
    bench::stop_process(service_pid(), 10000);
    return 0;
}

int run(bool quick, const std::string &results_path) {
    Bridge bridge;
    if (!bench::load_bridge(&bridge)) return 2;
    const std::string tmpdir = private_tmpdir();
    std::printf("gemx_bench %s  machine: %s\n  private temporary folder: %s\n\n", quick ? "--quick" : "(full)",
                bench::machine_description().c_str(), tmpdir.c_str());

    auto floor_local = bench::FloorServer::start(tmpdir);
    bench::FloorProcess floor_process(tmpdir);
    if (!floor_local || floor_process.address().empty()) {
        std::fprintf(stderr, "gemx_bench: cannot start the floor's servers in %s\n", tmpdir.c_str());
        return 2;
    }
    const std::string &floor = floor_process.address();
    const std::string &local = floor_local->address();

    // Cold start: no service runs; the call starts it, and it answers once
    // the service has said it serves. A series, since one cold call is at
    // the mercy of the machine's moment.
    std::printf("Cold start (no service running; the call starts it and waits until it serves)\n");
    cold_series(bridge, quick ? 5 : 15);
    int pid = service_pid();

    // Warm-up, then the service's resources as the baseline.
    for (int i = 0; i < 1000; ++i) bridge.invoke(0, 0, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bench::Resources warm = bench::process_resources(pid);

    std::printf("\nSequential operation 0 (one client process; blocks of ours and of both floors alternating)\n");
    bench::results().group("sequential");
    print_header();
    const Sequential seq = sequential(bridge, floor, local, {pid, floor_process.pid()}, quick ? 4000 : 20000);
    print_sequential(seq);
    Stats direct = direct_pipe_series(quick ? 2000 : 10000);
    print_row("pipe client straight to the service", direct);
    std::printf("  the service through the pipe layer alone is %.2fx the floor; the bridge's own work adds %.2fx\n",
                ratio(direct.median, seq.floor.median), ratio(seq.ours.median - direct.median, seq.floor.median));

    concurrent_series(tmpdir, floor, local, {pid, floor_process.pid()}, quick ? 1500 : 5000);

    // The operations check that their pathnames exist: a work folder of
    // their own holds them, and relative operands resolve against it.
    std::filesystem::path work = std::filesystem::path(tmpdir) / "work";
    std::filesystem::create_directories(work / "src");
    for (int i = 0; i < 1000; ++i) {
        const std::string number = std::to_string(i);
        for (const char *stem : {"a", "u"}) {
            std::string name = stem;
            name += number;
            name += ".c";
            std::ofstream(work / "src" / name) << stem << "\n";
        }
    }
    std::error_code ec;
    std::filesystem::path previous = std::filesystem::current_path(ec);
    std::filesystem::current_path(work, ec);
    std::printf("\nReal operations through the helper\n");
    bench::results().group("operations");
    print_header();
    const int reps = quick ? 20 : 100;
    print_row("history, 1 operand", operation_series(bridge, 3, operands(1, "src/a"), reps));
    print_row("history, 100 operands", operation_series(bridge, 3, operands(100, "src/a"), reps / 4 + 1));
    print_row("update, 1000 operands", operation_series(bridge, 5, operands(1000, "src/u"), reps / 4 + 1));

    std::filesystem::current_path(previous, ec);
    std::filesystem::remove_all(work, ec);

    // Tracing: the bridge decides once per process, at its first call, and
    // logs that call; the service decides at its start.
    std::printf("\nTracing (bridge: first call of a fresh process; service: sequential op 0)\n");
    bench::results().group("tracing");
    print_header();
    const std::string trace_dir = tmpdir + bench::separator() + "trace";
    std::filesystem::create_directories(trace_dir, ec);
    const int firsts = quick ? 10 : 40;
    Stats off = bench::first_calls(firsts, tmpdir);
    bench::set_env("KESTRIN_GEMXBRIDGE_TRACE_DIR", trace_dir);
    Stats on = bench::first_calls(firsts, tmpdir);
    bench::set_env("KESTRIN_GEMXBRIDGE_TRACE_DIR", "");
    print_row("bridge first call, tracing off", off);
    print_row("bridge first call, tracing on", on);
    std::printf("  bridge tracing on costs %+.1f us at the median of a process's first call\n", on.median - off.median);
    {
        bench::stop_process(service_pid(), 10000);
        bench::set_env("KESTRIN_GEMXAPIS_TRACE_DIR", trace_dir);
        bridge.invoke(0, 0, "");  // starts a service that traces
        bench::set_env("KESTRIN_GEMXAPIS_TRACE_DIR", "");
        const Sequential seq_on =
            sequential(bridge, floor, local, {service_pid(), floor_process.pid()}, quick ? 2000 : 10000);
        bench::stop_process(service_pid(), 10000);
        bridge.invoke(0, 0, "");  // back to a service that does not trace
        for (int i = 0; i < 1000; ++i) bridge.invoke(0, 0, "");
        const Sequential seq_off =
            sequential(bridge, floor, local, {service_pid(), floor_process.pid()}, quick ? 2000 : 10000);
        print_row("service tracing off, op 0", seq_off.ours);
        print_row("service tracing on, op 0", seq_on.ours);
        std::printf("  service tracing on: median %.2fx of the floor (off: %.2fx), %+.1f us a call\n",
                    ratio(seq_on.ours.median, seq_on.floor.median), ratio(seq_off.ours.median, seq_off.floor.median),
                    seq_on.ours.median - seq_off.ours.median);
    }
    std::filesystem::remove_all(trace_dir, ec);
    pid = service_pid();
    for (int i = 0; i < 1000; ++i) bridge.invoke(0, 0, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    warm = bench::process_resources(pid);

    std::printf("\nService resources (pid %d)\n", pid);
    const int many = quick ? 10000 : 100000;
    long failed = 0;
    for (int i = 0; i < many; ++i) failed += bridge.invoke(0, 0, "") != 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    bench::Resources after = bench::process_resources(pid);
    print_resources("after warm-up", warm);
    std::string label = "after " + std::to_string(many) + " more calls";
    print_resources(label.c_str(), after);
    std::printf("  growth: rss %+ld KiB, threads %+ld, descriptors %+ld; failed calls %ld\n",
                after.rss_kib - warm.rss_kib, after.threads - warm.threads, after.handles - warm.handles, failed);

    floor_local.reset();
    bench::stop_process(service_pid(), 10000);
    if (!results_path.empty()) {
        if (!bench::results().write(results_path, quick, bench::machine_description())) {
            std::fprintf(stderr, "gemx_bench: cannot write the results to %s\n", results_path.c_str());
            return 2;
        }
        std::printf("\nresults: %s\n", results_path.c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    bool handled = false;
    const int status = bench::child_main(argc, argv, &handled);
    if (handled) return status;
    // Line by line, so a run written to a file shows its progress.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc > 2 && std::strcmp(argv[1], "--cold") == 0) return cold_only(std::atoi(argv[2]));
    bool quick = false;
    std::string results_path;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) quick = true;
        if (std::strcmp(argv[i], "--results") == 0 && i + 1 < argc) results_path = argv[++i];
    }
    return run(quick, results_path);
}
