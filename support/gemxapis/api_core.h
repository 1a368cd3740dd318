// The logic of libgemxapis behind its C functions: the helper handle, one
// helper process at a time behind it, the exchange of one request line for
// one answer line, restarting the helper after it ended, and stopping it
// while other threads may be using it. It knows the helper only through
// HelperLink, so it is tested over a fake link.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "gemxapis.h"
#include "helper_link.h"

namespace gemxapis {

// The library's own failure results. The helper's answers (1 a path that
// does not exist, 2 an operation that could not be journaled, 3 a request
// it could not read) are passed on as they are, so these start at 101.
enum Result : int {
    kOk = 0,
    kBadArgument = 101,       // a null pointer, a negative count
    kStartFailed = 102,       // the helper program is missing or cannot be started
    kNotReady = 103,          // the helper ended or said something else before "ready"
    kNotCurrentHandle = 104,  // the handle names no initialized helper
    kStopping = 105,          // the helper is being stopped
    kHelperGone = 106,        // the helper ended or its pipe broke during the exchange
    kBadAnswer = 107,         // the helper's answer is not a decimal number
    kStartLimited = 108,      // too many helper starts lately: no restart yet
};

// A short text saying what result means, for a log line; static storage.
const char *describe_result(int result);

// The time limits of the helper's life, in milliseconds.
struct Timeouts {
    int ready_ms = 30000;  // for the ready line after the start
    int busy_ms = 2000;    // for an exchange in progress when stopping
    int stop_ms = 5000;    // for the helper to end after its input closed
};

// How often a helper may be started: at most `starts` starts within any
// `window_ms` milliseconds. The start by initialize counts; past the limit
// operations fail at once instead of restarting the helper, until the
// oldest counted start is window_ms old. starts <= 0: no restarts at all.
struct StartLimit {
    int starts = 5;
    int window_ms = 30000;
};

// The first line a helper writes once it reads requests.
inline constexpr char kReadyLine[] = "ready";

// Starts the helper program at an absolute path and returns its link, or
// null when it cannot be started.
using LinkStarter = std::function<std::unique_ptr<HelperLink>(const std::string &program)>;

// Receives the library's trace lines about the helper's life: the function
// they belong to ("watcher", "restart") and the message.
using TraceSink = std::function<void(const char *function, const std::string &message)>;

// What happened to a helper, for the library's user: started (a helper
// said it is ready, at initialize or on a restart), ended (it ended without
// being stopped, text saying how), not_started (a restart failed or was
// held back by the start limit; pid 0). text is the line the trace gets
// for the same event, or for a start at initialize the same words.
struct HelperEvent {
    enum Kind { started, ended, not_started };
    Kind kind;
    int pid;
    std::string text;
};

// Receives HelperEvents on the library's threads (a helper's watcher, the
// thread that starts a helper), in the order they happened for one handle.
using EventSink = std::function<void(const HelperEvent &event)>;

// The clock that the start limit is measured with.
using Clock = std::function<std::chrono::steady_clock::time_point()>;

class ApiCore {
public:
    // trace may be empty (no trace); clock empty means the steady clock.
    ApiCore(LinkStarter starter, Timeouts timeouts, StartLimit limit = {}, TraceSink trace = {}, Clock clock = {});
    ~ApiCore();
    ApiCore(const ApiCore &) = delete;
    ApiCore &operator=(const ApiCore &) = delete;

    // Starts the helper program (an absolute path, remembered for every
    // later restart) and waits for its ready line; 0 and a nonzero *handle
    // then. The handle stays valid until uninitialize, across restarts of
    // the helper. While the handle is valid already, 0 with it; its helper
    // is started first when none runs (this start is not refused by the
    // start limit, but counts), and program is ignored. On failure *handle
    // is left as it was.
    int initialize(gemx_api_handle_t *handle, const std::string &program);

    // Stops the helper that *handle's helper handle stands for: ends its
    // input, waits for it to end and kills it when it does not; a restart
    // in progress is ended too, and none follows. *handle becomes 0 in
    // every case (when it names no helper too, with kNotCurrentHandle).
    // Exchanges waiting for the helper then fail; one in progress is
    // allowed to finish for Timeouts::busy_ms before the helper is killed
    // under it.
    int uninitialize(gemx_api_handle_t *handle);

    // Sends line (without line end) to the helper named by handle and
    // returns its answer: 0, the helper's nonzero code, or a Result.
    // Exchanges of concurrent callers are carried out one after another.
    // When the helper has ended (or broken) before the request reached it,
    // a new helper is started for it, within the start limit and by one
    // caller only; the exchange whose request was with the helper when it
    // ended fails with kHelperGone, and only that one.
    int exchange(gemx_api_handle_t handle, const std::string &line);

    // The process id of the running helper that handle stands for, 0 when
    // none runs.
    int helper_process_id(gemx_api_handle_t handle);

    // The limits in force, and their replacement for later calls.
    Timeouts timeouts() const;
    void set_timeouts(Timeouts timeouts);
    StartLimit start_limit() const;
    void set_start_limit(StartLimit limit);

    // Replaces the receiver of HelperEvents (empty: none). Safe at any time;
    // an event being reported meanwhile goes to the old or the new one.
    void set_event_sink(EventSink sink);

private:
    struct Session;

    // Starts program and waits for its ready line. for_handle: the handle
    // the helper is for, so uninitialize can end the start; 0 for the
    // start of initialize, which uninitialize cannot overlap.
    std::shared_ptr<Session> start_session(const std::string &program, gemx_api_handle_t for_handle, int *result);
    // The running helper of handle, or the one started for it now.
    std::shared_ptr<Session> usable_session(gemx_api_handle_t handle, int *result);
    // Whether one more start fits into the start limit at now.
    bool start_allowed_locked(std::chrono::steady_clock::time_point now);
    // Ends session's helper for good (end of input, then a kill when it
    // lingers) and waits until its watcher has reaped it.
    void stop(Session &session);
    void trace(const char *function, const std::string &message) const;
    void report(HelperEvent::Kind kind, int pid, const std::string &text) const;
    // Both: the trace line of function, and the event with the same text.
    void tell(const char *function, HelperEvent::Kind kind, int pid, const std::string &text) const;
    gemx_api_handle_t next_handle();

    LinkStarter starter_;
    TraceSink trace_;
    Clock clock_;
    std::atomic<int> ready_ms_;
    std::atomic<int> busy_ms_;
    std::atomic<int> stop_ms_;
    std::atomic<int> limit_starts_;
    std::atomic<int> limit_window_ms_;

    mutable std::mutex sink_mutex_;  // guards events_, taken alone
    EventSink events_;

    // Lock order: lifecycle_mutex_, start_mutex_, state_mutex_.
    std::mutex lifecycle_mutex_;         // one initialize or uninitialize at a time
    std::mutex start_mutex_;             // one helper start at a time
    std::mutex state_mutex_;             // guards everything below
    gemx_api_handle_t handle_ = 0;       // the valid handle, 0 before initialize and after uninitialize
    std::string program_;                // the helper program handle_ starts
    std::shared_ptr<Session> current_;   // the helper handle_ uses; may have ended
    std::shared_ptr<Session> starting_;  // a restart waiting for its ready line
    std::deque<std::chrono::steady_clock::time_point> starts_;  // of handle_, newest last
    gemx_api_handle_t last_handle_ = 0;
};

}  // namespace gemxapis
