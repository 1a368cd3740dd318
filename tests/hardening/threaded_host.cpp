// threaded_host: a host program that loads libgemxbridge from its own
// product tree, as a client that embeds it does, and calls invoke_gemx_ui
// from many threads at once.
//
//   threaded_host <threads> <calls> [op [args]]
//
// Every thread makes its calls one after another; all threads start
// together. Prints "answered=<calls that answered 0>", "failed=<the
// others>", and one "reason=<text>" line for each failed call that
// gemx_ui_last_failure explains; exit status 0 when every call answered 0
// and no thread read a reason after a successful call, 1 otherwise, 2 on a
// usage error or a library that cannot be loaded.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dynlib.h"
#include "gemxbridge.h"

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: threaded_host <threads> <calls> [op [args]]\n");
        return 2;
    }
    const int threads = std::atoi(argv[1]);
    const int calls = std::atoi(argv[2]);
    const int op = argc > 3 ? std::atoi(argv[3]) : 0;
    const std::string args = argc > 4 ? argv[4] : "";
    std::string bin;
    if (threads <= 0 || calls <= 0 || !platform::program_directory(&bin).ok()) return 2;
    platform::DynamicLibrary bridge;
    if (!platform::DynamicLibrary::load(platform::product_library_path(bin, "gemxbridge"), &bridge).ok()) return 2;
    auto invoke = reinterpret_cast<gemx_invoke_ui_fn>(bridge.symbol("invoke_gemx_ui"));
    auto last_failure = reinterpret_cast<gemx_ui_last_failure_fn>(bridge.symbol("gemx_ui_last_failure"));
    if (invoke == nullptr || last_failure == nullptr) return 2;

    std::atomic<int> answered{0};
    std::atomic<int> failed{0};
    std::atomic<int> stray_reasons{0};
    std::atomic<int> waiting{threads};
    std::mutex reasons_mutex;
    std::vector<std::string> reasons;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            // All start together, so the first calls find no service at once.
            --waiting;
            while (waiting.load() > 0) std::this_thread::yield();
            for (int i = 0; i < calls; ++i) {
                const int result = invoke(0, op, args.c_str());
                char reason[512];
                last_failure(reason, sizeof reason);
                if (result == 0) {
                    ++answered;
                    if (reason[0] != '\0') ++stray_reasons;
                } else {
                    ++failed;
                    std::lock_guard<std::mutex> lock(reasons_mutex);
                    reasons.emplace_back(reason);
                }
            }
        });
    }
    for (std::thread &t : pool) t.join();
    std::printf("answered=%d\nfailed=%d\nstray_reasons=%d\n", answered.load(), failed.load(), stray_reasons.load());
    for (const std::string &r : reasons) std::printf("reason=%s\n", r.c_str());
    return failed.load() == 0 && stray_reasons.load() == 0 ? 0 : 1;
}
