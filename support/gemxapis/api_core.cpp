// The helper handle, the helper process behind it, its restarts and the
// line exchanges with it.
#include "api_core.h"

#include <condition_variable>
#include <cstdio>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>

namespace gemxapis {

namespace {

// A lock that can also be waited for with a time limit, for the one
// exchange at a time with the helper. It is built from a plain mutex and a
// condition variable rather than std::timed_mutex, whose timed wait thread
// checkers do not follow, so a checked build reports real races only.
class ExchangeGate {
public:
    void lock() {
        std::unique_lock<std::mutex> hold(mutex_);
        free_.wait(hold, [this] { return !held_; });
        held_ = true;
    }
    bool try_lock_for(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!free_.wait_for(hold, limit, [this] { return !held_; })) return false;
        held_ = true;
        return true;
    }
    void unlock() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            held_ = false;
        }
        free_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable free_;
    bool held_ = false;
};

// printf-style formatting into a string, for the trace messages.
template <typename... Args>
std::string format(const char *pattern, Args... args) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// The trace message for the end of helper pid.
std::string describe_end(int pid, const HelperEnd &end) {
    switch (end.kind) {
        case HelperEnd::exited: return format("helper process %d ended with exit status %u", pid, end.code);
        case HelperEnd::signalled: return format("helper process %d ended by signal %u", pid, end.code);
        default: return format("helper process %d ended", pid);
    }
}

// The trace message for a restart that failed with result.
std::string restart_failure(int result) {
    if (result == kStartFailed) return "helper process not restarted: the program could not be started";
    return "helper process not restarted: it was not ready";
}

}  // namespace

const char *describe_result(int result) {
    switch (result) {
        case kOk: return "success";
        case 1: return "a pathname or the cwd is empty or does not exist";
        case 2: return "the helper could not journal the operation";
        case 3: return "the helper could not read the request";
        case kBadArgument: return "a null or bad argument";
        case kStartFailed: return "the helper program is missing or cannot be started";
        case kNotReady: return "the helper did not become ready";
        case kNotCurrentHandle: return "the handle names no initialized helper";
        case kStopping: return "the helper is being stopped";
        case kHelperGone: return "the helper ended or its pipe broke during the operation";
        case kBadAnswer: return "the helper's answer is not a number";
        case kStartLimited: return "too many helper starts lately, no restart yet";
        default: return "a failure the library does not know";
    }
}

// A started helper process and the thread that watches it. The link lives
// as long as the last thread that uses it, so stopping or replacing the
// helper never pulls the link from under an exchange. The watcher is the
// only one that reaps the helper; it does so as soon as the helper ends,
// whatever the other threads are doing, and marks the session ended.
struct ApiCore::Session {
    Session(std::unique_ptr<HelperLink> l, const ApiCore *c) : link(std::move(l)), pid(link->process_id()), core(c) {
        try {
            watcher = std::thread([this] { watch(); });
        } catch (const std::system_error &) {
            // Without a watcher the link's destructor ends and reaps the
            // helper; the caller sees has_watcher() false and drops it.
        }
    }

    // The helper is ended if it still runs, and reaped, before the session
    // goes.
    ~Session() {
        if (!watcher.joinable()) return;
        link->terminate();
        watcher.join();
    }

    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    bool has_watcher() const { return watcher.joinable(); }

    // True while exchanges may be given to this helper.
    bool usable() const { return !ended_flag && !broken && !stopping; }

    bool ended() const { return ended_flag; }

    // True once the helper has ended and been reaped, waiting at most
    // timeout_ms milliseconds, or without limit when negative.
    bool wait_ended(int timeout_ms) {
        std::unique_lock<std::mutex> lock(end_mutex);
        auto done = [this] { return ended_flag.load(); };
        if (timeout_ms < 0) {
            end_cv.wait(lock, done);
            return true;
        }
        return end_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
    }

    // Takes the helper out of use and ends it; the watcher reaps it.
    void retire() {
        broken = true;
        link->terminate();
    }

    const std::unique_ptr<HelperLink> link;
    const int pid;
    const ApiCore *const core;          // outlives every session: it stops them first
    ExchangeGate gate;                  // one request and its answer at a time
    bool input_closed = false;          // guarded by gate
    std::atomic<bool> stopping{false};  // being stopped for good: its end is not news
    std::atomic<bool> broken{false};    // an exchange failed on it, or it was replaced

private:
    // The watcher's thread: waits for the helper to end, reaps it, and says
    // so in the trace before anybody can see the session ended, so the line
    // of an end comes before the line of the start that replaces it.
    void watch() {
        HelperEnd end = link->wait_for_end();
        if (!stopping) core->tell("watcher", HelperEvent::ended, pid, describe_end(pid, end));
        {
            std::lock_guard<std::mutex> lock(end_mutex);
            ended_flag = true;
        }
        end_cv.notify_all();
    }

    std::mutex end_mutex;
    std::condition_variable end_cv;
    std::atomic<bool> ended_flag{false};  // set under end_mutex
    std::thread watcher;                  // last: it starts once the rest is made
};

ApiCore::ApiCore(LinkStarter starter, Timeouts timeouts, StartLimit limit, TraceSink trace, Clock clock)
    : starter_(std::move(starter)), trace_(std::move(trace)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      ready_ms_(timeouts.ready_ms), busy_ms_(timeouts.busy_ms), stop_ms_(timeouts.stop_ms), limit_starts_(limit.starts),
      limit_window_ms_(limit.window_ms) {}

ApiCore::~ApiCore() {
    std::shared_ptr<Session> session;
    std::shared_ptr<Session> starting;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        handle_ = 0;
        session = std::move(current_);
        starting = starting_;
    }
    if (starting) {
        starting->stopping = true;
        starting->link->terminate();
    }
    if (session) stop(*session);
    std::lock_guard<std::mutex> wait_for_start(start_mutex_);
}

Timeouts ApiCore::timeouts() const { return Timeouts{ready_ms_, busy_ms_, stop_ms_}; }

void ApiCore::set_timeouts(Timeouts timeouts) {
    ready_ms_ = timeouts.ready_ms;
    busy_ms_ = timeouts.busy_ms;
    stop_ms_ = timeouts.stop_ms;
}

StartLimit ApiCore::start_limit() const { return StartLimit{limit_starts_, limit_window_ms_}; }

void ApiCore::set_start_limit(StartLimit limit) {
    limit_starts_ = limit.starts;
    limit_window_ms_ = limit.window_ms;
}

void ApiCore::trace(const char *function, const std::string &message) const {
    if (trace_) trace_(function, message);
}

void ApiCore::set_event_sink(EventSink sink) {
    std::lock_guard<std::mutex> lock(sink_mutex_);
    events_ = std::move(sink);
}

void ApiCore::tell(const char *function, HelperEvent::Kind kind, int pid, const std::string &text) const {
    trace(function, text);
    report(kind, pid, text);
}

void ApiCore::report(HelperEvent::Kind kind, int pid, const std::string &text) const {
    EventSink sink;
    {
        std::lock_guard<std::mutex> lock(sink_mutex_);
        sink = events_;
    }
    if (sink) sink(HelperEvent{kind, pid, text});
}

gemx_api_handle_t ApiCore::next_handle() {
    // Handles are never 0 and not reused soon, so a stale handle from an
    // earlier initialize is refused instead of reaching a new helper.
    last_handle_ = last_handle_ == std::numeric_limits<gemx_api_handle_t>::max() ? 1 : last_handle_ + 1;
    return last_handle_;
}

bool ApiCore::start_allowed_locked(std::chrono::steady_clock::time_point now) {
    // Starts older than the window no longer count and are forgotten, so
    // the list never holds more than the limit and the explicit starts.
    const std::chrono::milliseconds window(limit_window_ms_.load());
    while (!starts_.empty() && now - starts_.front() >= window) starts_.pop_front();
    const int limit = limit_starts_;
    return limit > 0 && static_cast<int>(starts_.size()) < limit;
}

std::shared_ptr<ApiCore::Session> ApiCore::start_session(const std::string &program, gemx_api_handle_t for_handle,
                                                         int *result) {
    std::unique_ptr<HelperLink> link = starter_(program);
    if (!link) {
        *result = kStartFailed;
        return nullptr;
    }
    auto session = std::make_shared<Session>(std::move(link), this);
    if (!session->has_watcher()) {
        *result = kStartFailed;
        return nullptr;
    }
    bool wanted = true;
    {
        // Visible to uninitialize, which ends a start it must not wait for;
        // one that came before this point has taken the handle away.
        std::lock_guard<std::mutex> lock(state_mutex_);
        wanted = for_handle == 0 || for_handle == handle_;
        if (wanted) starting_ = session;
    }
    if (!wanted) {
        session->stopping = true;
        session->link->terminate();
        session->wait_ended(-1);
        *result = kNotCurrentHandle;
        return nullptr;
    }
    std::string first;
    const bool ready = session->link->receive_line(&first, ready_ms_) == LineStatus::line && first == kReadyLine;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        starting_.reset();
    }
    if (!ready) {
        stop(*session);
        *result = kNotReady;
        return nullptr;
    }
    return session;
}

int ApiCore::initialize(gemx_api_handle_t *handle, const std::string &program) {
    if (!handle) return kBadArgument;
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    std::lock_guard<std::mutex> start(start_mutex_);
    bool restart = false;
    std::string to_start = program;
    std::shared_ptr<Session> old;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (handle_ != 0) {
            if (current_ && current_->usable()) {
                *handle = handle_;
                return kOk;
            }
            // The caller asks for the helper itself: no limit, but counted.
            restart = true;
            to_start = program_;
            old = std::move(current_);
            const auto now = clock_();
            start_allowed_locked(now);
            starts_.push_back(now);
        }
    }
    if (old) {
        old->retire();
        old->wait_ended(-1);
        old.reset();
    }
    int result = kOk;
    std::shared_ptr<Session> fresh = start_session(to_start, 0, &result);
    if (!fresh) {
        if (restart) tell("restart", HelperEvent::not_started, 0, restart_failure(result));
        return result;
    }
    // The start of initialize is news to the event sink only: the trace has
    // always told restarts alone.
    const std::string started = format("helper process %d started", fresh->pid);
    if (restart) {
        tell("restart", HelperEvent::started, fresh->pid, started);
    } else {
        report(HelperEvent::started, fresh->pid, started);
    }
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (!restart) {
        handle_ = next_handle();
        program_ = program;
        starts_.assign(1, clock_());
    }
    current_ = std::move(fresh);
    *handle = handle_;
    return kOk;
}

int ApiCore::uninitialize(gemx_api_handle_t *handle) {
    if (!handle) return kBadArgument;
    std::lock_guard<std::mutex> lifecycle(lifecycle_mutex_);
    bool matched = false;
    std::shared_ptr<Session> session;
    std::shared_ptr<Session> starting;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (handle_ != 0 && *handle == handle_) {
            matched = true;
            handle_ = 0;
            program_.clear();
            starts_.clear();
            session = std::move(current_);
            starting = starting_;
        }
    }
    // The caller's handle names no helper from now on; workers that read it
    // after this point fail at once, and none of them restarts a helper.
    *handle = 0;
    if (!matched) return kNotCurrentHandle;
    if (starting) {
        // A restart waiting for its ready line is ended at once; its thread
        // stops what is left of it.
        starting->stopping = true;
        starting->link->terminate();
    }
    if (session) stop(*session);
    // Waits until a restart in progress has given up and stopped its helper.
    std::lock_guard<std::mutex> wait_for_start(start_mutex_);
    return kOk;
}

void ApiCore::stop(Session &session) {
    session.stopping = true;
    std::unique_lock<ExchangeGate> exchange(session.gate, std::defer_lock);
    if (!exchange.try_lock_for(std::chrono::milliseconds(busy_ms_.load()))) {
        // An exchange hangs on a helper that does not answer: killing the
        // helper ends its output, which ends that exchange.
        session.link->terminate();
        if (!exchange.try_lock_for(std::chrono::milliseconds(stop_ms_.load()))) {
            // The exchange still holds on (its output must be held open by
            // some other process); the helper is dead all the same, and the
            // input is left to the link's destructor.
            session.wait_ended(-1);
            return;
        }
    }
    session.link->close_input();
    session.input_closed = true;
    exchange.unlock();
    if (!session.wait_ended(stop_ms_)) {
        session.link->terminate();
        session.wait_ended(-1);
    }
}

std::shared_ptr<ApiCore::Session> ApiCore::usable_session(gemx_api_handle_t handle, int *result) {
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (handle == 0 || handle != handle_) {
            *result = kNotCurrentHandle;
            return nullptr;
        }
        if (current_ && current_->usable()) return current_;
    }
    // The helper has ended or broken: the first caller here starts the next
    // one, the others wait for it and use it.
    std::lock_guard<std::mutex> start(start_mutex_);
    std::shared_ptr<Session> old;
    std::string program;
    bool allowed = false;
    int limit = 0;
    int window_ms = 0;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (handle == 0 || handle != handle_) {
            *result = kNotCurrentHandle;
            return nullptr;
        }
        if (current_ && current_->usable()) return current_;
        const auto now = clock_();
        allowed = start_allowed_locked(now);
        if (allowed) {
            starts_.push_back(now);
            program = program_;
            old = std::move(current_);
        } else {
            limit = limit_starts_;
            window_ms = limit_window_ms_;
        }
    }
    if (!allowed) {
        tell("restart", HelperEvent::not_started, 0,
             format("helper process not restarted: %d starts within %d ms", limit, window_ms));
        *result = kStartLimited;
        return nullptr;
    }
    if (old) {
        // Ended (and reaped) before the next one starts, so the trace tells
        // the end before the start and no two helpers run at once.
        old->retire();
        old->wait_ended(-1);
        old.reset();
    }
    std::shared_ptr<Session> fresh = start_session(program, handle, result);
    if (!fresh) {
        if (*result != kNotCurrentHandle) tell("restart", HelperEvent::not_started, 0, restart_failure(*result));
        return nullptr;
    }
    tell("restart", HelperEvent::started, fresh->pid, format("helper process %d started", fresh->pid));
    bool kept = false;
    {
        std::lock_guard<std::mutex> lock(state_mutex_);
        if (handle_ == handle) {
            current_ = fresh;
            kept = true;
        }
    }
    if (!kept) {
        // uninitialize came while the helper started: it must not stay.
        stop(*fresh);
        *result = kNotCurrentHandle;
        return nullptr;
    }
    return fresh;
}

namespace {

// The decimal value of an answer line ("0", "1", "-7"); false for anything
// else, including values outside int.
bool parse_answer(const std::string &text, int *value) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
    if (i == text.size()) return false;
    long long v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        if (v > std::numeric_limits<int>::max()) return false;
    }
    *value = static_cast<int>(negative ? -v : v);
    return true;
}

}  // namespace

int ApiCore::exchange(gemx_api_handle_t handle, const std::string &line) {
    // Each round either carries the request out, or finds the helper gone
    // before the request reached it and moves on to the next helper; the
    // start limit bounds the rounds.
    for (;;) {
        int result = kOk;
        std::shared_ptr<Session> session = usable_session(handle, &result);
        if (!session) return result;
        std::lock_guard<ExchangeGate> exchange(session->gate);
        if (session->stopping || session->input_closed) return kStopping;
        if (!session->usable()) continue;
        if (!session->link->send(line + "\n")) {
            // No whole line reached the helper, so it did not carry the
            // request out: it goes to the next helper.
            session->retire();
            if (session->stopping) return kStopping;
            continue;
        }
        std::string answer;
        if (session->link->receive_line(&answer, -1) != LineStatus::line) {
            // The request was with the helper when it ended: whether it was
            // carried out is unknown, so it fails.
            session->retire();
            return session->stopping ? kStopping : kHelperGone;
        }
        int value = 0;
        if (!parse_answer(answer, &value)) {
            // Answers and requests are no longer known to match.
            session->retire();
            return kBadAnswer;
        }
        return value;
    }
}

int ApiCore::helper_process_id(gemx_api_handle_t handle) {
    std::lock_guard<std::mutex> lock(state_mutex_);
    if (handle == 0 || handle != handle_ || !current_ || current_->ended()) return 0;
    return current_->pid;
}

}  // namespace gemxapis
