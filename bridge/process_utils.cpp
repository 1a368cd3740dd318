// Service discovery and launch: the pid file, a check of the process it
// names, and a hidden start of the service program when there is none.
#include <cstdint>
#include <string>

#include "bridge_internal.h"
#include "files.h"
#include "gemxbridge_tracer.h"
#include "pipe.h"
#include "processes.h"
#include "rendezvous.h"

namespace {

// How long a call waits for another call's launch of the service: longer
// than a launch waits for its service to say how its start went, so that
// a call which waited learns that outcome. A bound, not a pause: a launch
// takes a few milliseconds.
const unsigned kLaunchLockWaitMs = rendezvous::kServiceStartWaitMs + 2000;

int client_kind = 0;

// The place of the call in progress, while a CallPlace keeps one.
rendezvous::ServicePlace *kept_place = nullptr;

// True when the pid file names a running service of this installation
// (gemx_ser_proc_check without its trace scopes).
bool service_runs() {
    rendezvous::UserService service;
    return rendezvous::find_user_service(call_place(), &service);
}

// Fails the call for reason: traced, and given to the caller in *failure.
bool fail(GEMXBRIDGE_Tracer &tracer, const std::string &reason, std::string *failure) {
    tracer.writeTrace("%s", reason.c_str());
    if (failure != nullptr) *failure = reason;
    return false;
}

}  // namespace

CallPlace::CallPlace() {
    delete kept_place;
    kept_place = nullptr;
    kept_place = new rendezvous::ServicePlace(rendezvous::locate_service());
}

CallPlace::~CallPlace() {
    delete kept_place;
    kept_place = nullptr;
}

const rendezvous::ServicePlace &call_place() {
    if (kept_place != nullptr) return *kept_place;
    // Outside a call (the library's own tests call its parts one by one),
    // looked up anew each time.
    static thread_local rendezvous::ServicePlace looked_up;
    looked_up = rendezvous::locate_service();
    return looked_up;
}

int current_client_kind() { return client_kind; }

bool init_gemx_service(int kind, std::string *failure) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "init_gemx_service");
    client_kind = kind;
    if (failure != nullptr) failure->clear();
    // A copy: without a CallPlace the next call_place() would replace it.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const rendezvous::ServicePlace place = call_place();
    // A pipe address the system cannot hold (a temporary directory too
    // deep for a socket's path) can never be reached: the call fails at
    // once, saying why, instead of waiting for a pipe that cannot come and
    // starting a service that cannot serve.
    const platform::Status reachable = platform::check_address(place.address);
    if (!reachable.ok()) return fail(tracer, "the service cannot be reached: " + reachable.message(), failure);
    if (gemx_ser_proc_check()) return true;
    // Calls that find no service at the same moment would each start one,
    // and all but one of those would have to give way again: one launch at
    // a time per user, and a call that waited for the lock looks again
    // first. A launch that failed meanwhile fails this call too, for the
    // same reason. Without the lock (it cannot be had in time) a call goes
    // on as it would alone.
    const std::int64_t waiting_since = rendezvous::start_clock_ms();
    platform::FileLock launching;
    (void)platform::FileLock::acquire(rendezvous::launch_lock_path(place), kLaunchLockWaitMs, &launching);
    if (launching.held()) {
        if (service_runs()) return true;
        std::string reason;
        if (rendezvous::recent_failed_start(place, waiting_since, &reason)) {
            fail(tracer, reason, failure);
            tracer.writeTrace("error occurred while launching gemx_service");
            return false;
        }
    }
    // What a service may never remove (a file of the user's at the pipe's
    // address, a directory at the pid file's path) would end a new service
    // at once: the call fails saying what lies where, and starts nothing.
    if (place.folder_status.ok()) {
        const platform::Status obstacle = rendezvous::check_service_place(place);
        if (!obstacle.ok()) return fail(tracer, "the service cannot be reached: " + obstacle.message(), failure);
    }
    tracer.writeTrace("gemx_service not found; launching...");
    // A service started while the private temporary folder is unusable
    // would end at once: such a start counts as failed.
    std::string why = place.folder_status.message();
    if (place.folder_status.ok() && create_lsp(&why) == 0) return true;
    // The calls waiting for the lock learn why from the record.
    if (launching.held() && place.folder_status.ok()) (void)rendezvous::record_failed_start(place, why);
    fail(tracer, why, failure);
    tracer.writeTrace("error occurred while launching gemx_service");
    return false;
}

bool gemx_ser_proc_check() {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "gemx_ser_proc_check");
    int pid = 0;
    if (!rendezvous::read_pid_file(call_place(), &pid).ok()) return false;
    return proc_exists(pid);
}

bool proc_exists(int pid) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "proc_exists");
    return rendezvous::runs_service_program(pid);
}

int create_lsp(std::string *reason) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "create_lsp");
    // The new service says once it serves (it holds the pipe, and the pid
    // file names it) or why it cannot, so the call neither waits for a
    // service that is not coming nor guesses why.
    const rendezvous::ServiceStart started = rendezvous::start_service(rendezvous::service_exe_path());
    switch (started.outcome) {
        case rendezvous::ServiceStart::Outcome::serving:
        case rendezvous::ServiceStart::Outcome::another_serves: return 0;
        case rendezvous::ServiceStart::Outcome::no_word:
            // Still starting when the wait was over: the pipe client's
            // schedule gives it more time.
            tracer.writeTrace("the service has not said yet that it serves");
            return 0;
        case rendezvous::ServiceStart::Outcome::ended:
            *reason = "the service could not start: " + started.reason;
            return 1;
        case rendezvous::ServiceStart::Outcome::not_launched:
            *reason = "the service program cannot be run: " + started.reason;
            return 1;
    }
    return 1;
}
