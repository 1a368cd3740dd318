// The platform probe (see process_probe.h). Modes, by first argument:
//   (none)         started by launch_hidden: writes start facts to the file
//                  named by KESTRIN_PROBE_REPORT, then, when KESTRIN_PROBE_HOLD
//                  names a file, stays alive until that file exists. Started
//                  by launch_and_await_start, it takes its start-up channel
//                  (KESTRIN_PROBE_CHANNEL) and first does what
//                  KESTRIN_PROBE_START says: "ready" (says "starting", then
//                  that it is ready), "fail" (says why and exits with 3),
//                  "quiet:<n>" (exits with n without a word) or "mute"
//                  (says nothing and goes on);
//   term <dir>     installs a termination handler, runs a ticking thread,
//                  writes <dir>/ready and waits for SIGTERM from outside;
//   raise <dir>    the same, but raises SIGTERM itself once ready;
//   append <path>  opens path with open_exclusive_for_append: exit status 0
//                  when it could, 1 when another opener holds it (busy), 5
//                  on any other failure;
//   exit <code>    ends at once with that exit status.
// The handler writes <dir>/marker with stdio and calls exit(signal).
#include "process_probe.h"

#include "files.h"
#include "processes.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The longest the probe stays around when nobody tells it to stop, so a
// failed test never leaves it behind for long.
constexpr auto kMaxLife = 60s;

std::atomic<long> ticks{0};
std::atomic<int> ticker_blocked{-1};
std::thread::id main_thread;
std::string marker_path;

// Writes text to path through a temporary name, so a reader never sees a
// half-written file.
bool publish(const std::string &path, const std::string &text) {
    std::string part = path + ".part";
    std::FILE *f = std::fopen(part.c_str(), "w");
    if (f == nullptr) return false;
    bool ok = std::fputs(text.c_str(), f) >= 0;
    ok = std::fclose(f) == 0 && ok;
    return ok && std::rename(part.c_str(), path.c_str()) == 0;
}

bool exists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Does what KESTRIN_PROBE_START says with the start-up channel: -1 to go
// on, else the exit status to end with.
int start_up(platform::StartChannel &channel) {
    std::string start;
    if (!platform::get_environment("KESTRIN_PROBE_START", &start)) return -1;
    if (start == "ready") {
        channel.say("starting");
        channel.ready();
        return -1;
    }
    if (start == "fail") {
        channel.say("STATUS=cannot start: the probe was told to fail");
        return 3;
    }
    if (start.rfind("quiet:", 0) == 0) return std::atoi(start.c_str() + 6);
    return -1;
}

int report_and_hold(platform::StartChannel &channel) {
    const int ended = start_up(channel);
    if (ended >= 0) return ended;
    // A folder of reports, for probes started at the same moment: each
    // writes its own, named by its process id.
    std::string report;
    std::string folder;
    if (platform::get_environment("KESTRIN_PROBE_REPORT_DIR", &folder)) {
        report = folder + platform::kPathSeparator + std::to_string(platform::current_pid());
    } else if (!platform::get_environment("KESTRIN_PROBE_REPORT", &report)) {
        return 2;
    }
    std::string facts = "pid=" + std::to_string(platform::current_pid()) + "\n" + probe::start_facts();
    std::error_code ec;
    facts += "cwd=" + std::filesystem::current_path(ec).string() + "\n";
    // What the probe's own children would find of its starter's channel.
    facts += std::string("channel_variable=") +
             (platform::get_environment("KESTRIN_PROBE_CHANNEL", nullptr) ? "set" : "unset") + "\n";
    if (!publish(report, facts)) return 2;
    std::string stop;
    if (platform::get_environment("KESTRIN_PROBE_HOLD", &stop)) {
        auto deadline = std::chrono::steady_clock::now() + kMaxLife;
        while (!exists(stop) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    }
    return 0;
}

void tick(void *) {
    ticker_blocked.store(probe::termination_blocked_here());
    for (;;) {
        ++ticks;
        std::this_thread::sleep_for(2ms);
    }
}

// The termination handler under test: it does what the service's handler
// does and what a signal handler must not, stdio and exit, and checks that
// the other thread is still running while it does so.
void on_termination(int sig) {
    long before = ticks.load();
    std::this_thread::sleep_for(100ms);
    long after = ticks.load();
    std::FILE *f = std::fopen(marker_path.c_str(), "w");
    if (f != nullptr) {
        std::fprintf(f, "signal=%d\nticking=%d\nmain_thread=%d\n", sig, after > before ? 1 : 0,
                     std::this_thread::get_id() == main_thread ? 1 : 0);
        std::fclose(f);
    }
    std::exit(sig);
}

int await_termination(const std::string &dir, bool raise_it) {
    main_thread = std::this_thread::get_id();
    marker_path = dir + platform::kPathSeparator + "marker";
    if (!platform::install_termination_handler(on_termination).ok()) return 4;
    int main_blocked = probe::termination_blocked_here();
    if (!platform::start_detached_thread(tick, nullptr).ok()) return 4;
    while (ticks.load() == 0) std::this_thread::sleep_for(1ms);
    std::string ready = "pid=" + std::to_string(platform::current_pid()) +
                        "\nmain_blocked=" + std::to_string(main_blocked) +
                        "\nticker_blocked=" + std::to_string(ticker_blocked.load()) + "\n";
    if (!publish(dir + platform::kPathSeparator + "ready", ready)) return 4;
    if (raise_it) std::raise(SIGTERM);
    std::this_thread::sleep_for(kMaxLife);
    return 3;
}

int append_exclusive(const char *path) {
    std::FILE *f = nullptr;
    const platform::Status opened = platform::open_exclusive_for_append(path, &f);
    if (!opened.ok()) return opened.code() == platform::Errc::busy ? 1 : 5;
    std::fputs("probe\n", f);
    std::fclose(f);
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    platform::StartChannel channel = platform::StartChannel::take(probe::kChannelWords);
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode.empty()) return report_and_hold(channel);
    if (argc < 3) return 2;
    if (mode == "term") return await_termination(argv[2], false);
    if (mode == "raise") return await_termination(argv[2], true);
    if (mode == "append") return append_exclusive(argv[2]);
    if (mode == "exit") return std::atoi(argv[2]);
    return 2;
}
