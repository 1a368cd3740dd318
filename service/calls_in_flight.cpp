// The count of calls in flight and the wait for it to reach zero.
#include "calls_in_flight.h"

#include <condition_variable>
#include <mutex>

namespace {

struct Calls {
    std::mutex mutex;
    std::condition_variable done;
    int in_flight = 0;
};

// Made once and never destroyed: workers may still run while the process
// exits.
Calls &calls() {
    static Calls *instance = new Calls;
    return *instance;
}

}  // namespace

void call_started() {
    Calls &c = calls();
    std::lock_guard<std::mutex> lock(c.mutex);
    ++c.in_flight;
}

void call_finished() {
    Calls &c = calls();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (--c.in_flight == 0) c.done.notify_all();
}

int wait_for_calls_in_flight(std::chrono::milliseconds limit) {
    Calls &c = calls();
    std::unique_lock<std::mutex> lock(c.mutex);
    c.done.wait_for(lock, limit, [&c] { return c.in_flight == 0; });
    return c.in_flight;
}
