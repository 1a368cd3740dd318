// The recording stand-in for libgemxapis: see fake_gemxapis.h.
#include "fake_gemxapis.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace fake_gemxapis {

namespace {

// Everything the fake has seen, and what it is to answer. Never destroyed,
// so workers that still trace while the test program exits meet a live lock.
struct State {
    // The one lock for every field below; each accessor and each fake API call takes it, so calls
    // from several worker threads are kept whole and in order.
    std::mutex mutex;
    std::vector<Call> calls;
    std::vector<std::string> trace;
    // Per operation name, the results still to give, used front first; a name with no entry or an
    // empty queue answers 0.
    std::map<std::string, std::deque<int>> scripts;
    int close_files = 0;
    bool echo = false;
    int initialize_result = 0;
    // What a successful gemx_api_initialize stores through its pointer, until set_initialize
    // changes it.
    gemx_api_handle_t initialize_handle = kInitializeHandle;
    int uninitialize_ms = 0;
};

State &state() {
    // A function-local static is set up once, even when the first calls come from several threads;
    // the State it points to is never freed.
    static State *s = new State;
    return *s;
}

// Writes text and ";" to standard error when echoing; the caller holds the lock.
void echo(const State &s, const std::string &text) {
    if (!s.echo) return;
    // Flushed at once, so each piece is already on standard error when cleanup ends the process.
    std::fputs((text + ";").c_str(), stderr);
    std::fflush(stderr);
}

// Records the call and gives its scripted result.
int record(Call call) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Echoed as name and handle only, such as "uninitialize 5"; texts and numbers are not shown.
    echo(s, call.name + " " + std::to_string(call.handle));
    int result = 0;
    // For example, after script("deliver", {5, 5}) the first two deliver calls answer 5 and the
    // third answers 0.
    auto it = s.scripts.find(call.name);
    if (it != s.scripts.end() && !it->second.empty()) {
        result = it->second.front();
        it->second.pop_front();
    }
    // Moved only after the echo, which still reads call.name.
    s.calls.push_back(std::move(call));
    return result;
}

// A null C string is kept as "<null>", so a null operand shows in the record instead of building a
// std::string from null.
std::string text_of(const char *text) { return text ? std::string(text) : std::string("<null>"); }

void add_trace(const char *component, const char *module, const char *function, const std::string &tail) {
    // For example "gemx_pkl_service::gemx_pkl_svc_win32::cleanup::Entering".
    std::string line = text_of(component) + "::" + text_of(module) + "::" + text_of(function) + "::" + tail;
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    echo(s, line);
    s.trace.push_back(std::move(line));
}

}  // namespace

// For example update(handle 5, "a.c", 0, 1, 0, 0, 0, 0): the texts quoted, then the numbers.
void PrintTo(const Call &call, std::ostream *out) {
    *out << call.name << "(handle " << call.handle;
    for (const std::string &t : call.texts) *out << ", \"" << t << "\"";
    for (int n : call.numbers) *out << ", " << n;
    *out << ")";
}

Call deliver(gemx_api_handle_t h, const std::string &cwd) { return {"deliver", h, {cwd}, {}}; }
Call rebase(gemx_api_handle_t h, const std::string &cwd) { return {"rebase", h, {cwd}, {}}; }
Call find_merge(gemx_api_handle_t h) { return {"find_merge", h, {}, {}}; }
Call history(gemx_api_handle_t h, const std::string &pathname) { return {"history", h, {pathname}, {}}; }
Call update(gemx_api_handle_t h, const std::vector<std::string> &paths) {
    // Matches what gemx_api_update records only when the service passes 0 for reserved and
    // reserved2 to reserved5, with count equal to the number of paths.
    return {"update", h, paths, {0, static_cast<int>(paths.size()), 0, 0, 0, 0}};
}
Call vtree(gemx_api_handle_t h, const std::string &pathname, int flags) { return {"vtree", h, {pathname}, {flags}}; }

// Also turns echoing off and the uninitialize delay back to 0, so no setting carries from one test
// to the next.
void reset() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
    s.trace.clear();
    s.scripts.clear();
    s.close_files = 0;
    s.echo = false;
    s.initialize_result = 0;
    s.initialize_handle = kInitializeHandle;
    s.uninitialize_ms = 0;
}

// A copy taken under the lock, so a test may read it while other threads still call.
std::vector<Call> calls() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls;
}

std::vector<std::string> trace() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.trace;
}

int close_file_count() {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.close_files;
}

void script(const std::string &name, std::vector<int> results) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Replaces any earlier script for that name; an empty vector makes the operation answer 0.
    s.scripts[name] = std::deque<int>(results.begin(), results.end());
}

void echo_to_stderr(bool on) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.echo = on;
}

void set_initialize(int result, gemx_api_handle_t handle) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.initialize_result = result;
    s.initialize_handle = handle;
}

void set_uninitialize_ms(int ms) {
    State &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.uninitialize_ms = ms;
}

}  // namespace fake_gemxapis

using fake_gemxapis::Call;

extern "C" {

int gemx_api_initialize(gemx_api_handle_t *handle) {
    // With a null pointer the recorded handle is 0.
    Call call{"initialize", handle ? *handle : 0, {}, {}};
    fake_gemxapis::State &s = fake_gemxapis::state();
    int result = 0;
    gemx_api_handle_t value = 0;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        result = s.initialize_result;
        value = s.initialize_handle;
        fake_gemxapis::echo(s, "initialize " + std::to_string(call.handle));
        // Recorded directly rather than through record, so script("initialize", ...) has no
        // effect; the answer comes from set_initialize.
        s.calls.push_back(call);
    }
    // The handle is written only on success and only through a non-null pointer.
    if (result == 0 && handle) *handle = value;
    return result;
}

int gemx_api_uninitialize(gemx_api_handle_t *handle) {
    int ms = 0;
    {
        fake_gemxapis::State &s = fake_gemxapis::state();
        std::lock_guard<std::mutex> lock(s.mutex);
        // The delay is read under the lock but slept outside it, so other threads' calls are not
        // held up meanwhile.
        ms = s.uninitialize_ms;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    // Recorded only after the delay, so the call shows in calls() once the shutdown has finished.
    int result = fake_gemxapis::record({"uninitialize", handle ? *handle : 0, {}, {}});
    if (handle) *handle = 0;
    return result;
}

int gemx_api_deliver(gemx_api_handle_t handle, const char *cwd) {
    return fake_gemxapis::record({"deliver", handle, {fake_gemxapis::text_of(cwd)}, {}});
}

int gemx_api_rebase(gemx_api_handle_t handle, const char *cwd) {
    return fake_gemxapis::record({"rebase", handle, {fake_gemxapis::text_of(cwd)}, {}});
}

int gemx_api_find_merge(gemx_api_handle_t handle) { return fake_gemxapis::record({"find_merge", handle, {}, {}}); }

int gemx_api_history(gemx_api_handle_t handle, const char *pathname) {
    return fake_gemxapis::record({"history", handle, {fake_gemxapis::text_of(pathname)}, {}});
}

int gemx_api_update(gemx_api_handle_t handle, int reserved, const char **paths, int count, int reserved2, int reserved3,
                    int reserved4, int reserved5) {
    Call call{"update", handle, {}, {reserved, count, reserved2, reserved3, reserved4, reserved5}};
    // A null array or a count of 0 or less copies no paths, though the count is still kept in
    // numbers.
    for (int i = 0; paths && i < count; ++i) call.texts.push_back(fake_gemxapis::text_of(paths[i]));
    return fake_gemxapis::record(std::move(call));
}

int gemx_api_vtree(gemx_api_handle_t handle, const char *pathname, int flags) {
    return fake_gemxapis::record({"vtree", handle, {fake_gemxapis::text_of(pathname)}, {flags}});
}

// The fake's helper never starts or ends by itself, so a listener hears
// nothing.
void gemx_api_set_helper_listener(gemx_api_helper_listener_t /*listener*/) {}

const char *gemx_api_result_text(int result) { return result == 0 ? "success" : "a fake failure"; }

}  // extern "C"

GEMXAPIS_Tracer::GEMXAPIS_Tracer(const char *component, const char *module, const char *function)
    : component_(component), module_(module), function_(function) {
    // Entering on construction and Exiting in the destructor bracket every line the tracer writes
    // in between.
    fake_gemxapis::add_trace(component_, module_, function_, "Entering");
}

GEMXAPIS_Tracer::~GEMXAPIS_Tracer() { fake_gemxapis::add_trace(component_, module_, function_, "Exiting"); }

void GEMXAPIS_Tracer::writeTrace(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // A null buffer only measures the length; it uses a copy because the first pass consumes the
    // va_list.
    int size = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A negative size (a formatting error) gives an empty message.
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0u, '\0');
    // size + 1 lets vsnprintf write its terminator into the string's own null slot.
    if (size > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    fake_gemxapis::add_trace(component_, module_, function_, text);
}

void GEMXAPIS_Tracer::close_file() {
    fake_gemxapis::State &s = fake_gemxapis::state();
    std::lock_guard<std::mutex> lock(s.mutex);
    fake_gemxapis::echo(s, "close_file");
    // Only counted and echoed; no file is involved.
    ++s.close_files;
}
