// The bridge's trace log: see gemxbridge_tracer.h.
#include "gemxbridge_tracer.h"

#include <atomic>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "files.h"
#include "veyrant.h"

namespace {

const char kTraceDirVariable[] = "KESTRIN_GEMXBRIDGE_TRACE_DIR";

// The log path must fit a 256-byte buffer with its NUL.
const std::size_t kLogPathBuffer = 256;

// Where the process stands with its trace.
enum TraceStage : int {
    unread,   // no scope yet: the variable has not been read
    tracing,  // the log is open, and belongs to owner's call
    off,      // no log, for the rest of the process (or until a test resets it)
};

// The process-wide state.
struct TraceState {
    std::mutex mutex;
    std::atomic<int> stage{unread};
    std::thread::id owner;          // guarded by mutex
    std::FILE *log_file = nullptr;  // guarded by mutex
};

// Built in place in the library's own data and never destroyed: a host's
// thread may still trace while the process exits, and a host that unloads
// the library leaves no heap block behind.
TraceState &state() {
    alignas(TraceState) static unsigned char storage[sizeof(TraceState)];
    static TraceState *instance = new (storage) TraceState;
    return *instance;
}

// Opens <dir><sep>gemxbridge_log_d<HHMMSS>.txt for appending; null when the
// path does not fit the 256-byte buffer or the file cannot be opened
// (another process's log of the same second, say).
std::FILE *open_log(const std::string &dir) {
    platform::UtcTime now = platform::utc_now();
    char stamp[kLogPathBuffer];
    std::snprintf(stamp, sizeof stamp, "d%02d%02d%02d", now.hour, now.minute, now.second);
    std::string path = dir;
    path += platform::kPathSeparator;
    path += "gemxbridge_log_";
    path += stamp;
    path += ".txt";
    std::FILE *file = nullptr;
    if (path.size() < kLogPathBuffer) (void)platform::open_exclusive_for_append(path.c_str(), &file);
    return file;
}

// Reads the trace directory once per process and opens the log when it is
// set, for the calling thread; the caller holds the lock. An empty value
// counts as unset: it would put the log at the root of the file system.
void first_use(TraceState &s) {
    std::string dir;
    std::FILE *file = nullptr;
    if (platform::get_environment(kTraceDirVariable, &dir) && !dir.empty()) file = open_log(dir);
    if (file == nullptr) {
        s.stage.store(off);
        return;
    }
    s.log_file = file;
    s.owner = std::this_thread::get_id();
    s.stage.store(tracing);
}

// True when the calling thread's call is the one traced; the caller holds
// the lock. The first scope of the process reads the variable.
bool traced_here(TraceState &s) {
    if (s.stage.load() == unread) first_use(s);
    return s.stage.load() == tracing && s.owner == std::this_thread::get_id();
}

}  // namespace

void GEMXBRIDGE_Tracer::write_line(const char *text) const {
    TraceState &s = state();
    if (s.stage.load(std::memory_order_acquire) == off) return;
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!traced_here(s)) return;
    std::fprintf(s.log_file, "%s::%s::%s::%s\n", component, module, function, text);
    std::fflush(s.log_file);
}

GEMXBRIDGE_Tracer::GEMXBRIDGE_Tracer(const char *component_, const char *module_, const char *function_)
    : component(component_), module(module_), function(function_) {
    write_line("Entering");
}

GEMXBRIDGE_Tracer::~GEMXBRIDGE_Tracer() { write_line("Exiting"); }

void GEMXBRIDGE_Tracer::writeTrace(const char *format, ...) {
    TraceState &s = state();
    if (s.stage.load(std::memory_order_acquire) == off) return;
    va_list ap;
    va_start(ap, format);
    va_list measure;
    va_copy(measure, ap);
    const int n = std::vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    std::string text;
    if (n >= 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, ap);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(ap);
    write_line(text.c_str());
}

void GEMXBRIDGE_Tracer::close_file() {
    TraceState &s = state();
    if (s.stage.load(std::memory_order_acquire) == off) return;
    std::lock_guard<std::mutex> lock(s.mutex);
    // Only the traced call ends the trace; another thread's call, which
    // was never traced, leaves it open.
    if (s.stage.load() != tracing || s.owner != std::this_thread::get_id()) return;
    unix_nt_fclose(s.log_file);
    s.log_file = nullptr;
    s.stage.store(off);
}

void GEMXBRIDGE_Tracer::reset_for_testing() {
    TraceState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.log_file != nullptr) unix_nt_fclose(s.log_file);
    s.log_file = nullptr;
    s.owner = std::thread::id();
    s.stage.store(unread);
}
