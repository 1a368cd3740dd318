// Service discovery and launch: the pid file, a check of the process it
// names, and a hidden start of the service program when there is none.
#include <atomic>
#include <cstdint>
#include <string>

#include "bridge_internal.h"
#include "files.h"
#include "gemxbridge_tracer.h"
#include "pipe.h"
#include "processes.h"
#include "service_control.h"
#include "service_records.h"
#include "service_verdict.h"

namespace {

// How long a call waits for another call's launch of the service: longer
// than a launch waits for its service to say how its start went, so that
// a call which waited learns that outcome. A bound, not a pause: a launch
// takes a few milliseconds.
const unsigned kLaunchLockWaitMs = rendezvous::kServiceStartWaitMs + 2000;

// The client kind of the latest call, process-wide: every call writes it,
// from whatever thread it runs on.
std::atomic<int> client_kind{0};

// Whether process pid, the pid file's, serves this installation's calls:
// the verdict, looked at as quickly as every call may.
bool serves_this_call(int pid, const rendezvous::ServicePlace &place) {
    rendezvous::Standing standing = rendezvous::Standing::not_ours;
    return rendezvous::judge_process(pid, place, rendezvous::this_installation(),
                                     rendezvous::ProcessEvidence::Look::quick, &standing)
               .ok() &&
           rendezvous::serves_our_calls(standing);
}

// True when the pid file names a running service this installation's
// calls may use, other than one the call found stale (gemx_ser_proc_check
// without its trace scopes).
bool service_runs(const Call &call) {
    int pid = 0;
    if (!rendezvous::read_pid_file(call.place, &pid).ok()) return false;
    if (call.stale && pid == call.found_pid) return false;
    return serves_this_call(pid, call.place);
}

// The pipe is the truth, the pid file a hint: when the pid file names no
// service this call may use, the live server of this place's pipe may
// still be one. True, with its id in call->found_pid, when it serves this
// installation's calls, or the verdict cannot tell what it is (it is a
// live server of this user at this place all the same); with
// any_service, also when it is another installation's that this one
// outranks: after a launch that failed, it is better than no answer.
bool live_server_serves(GEMXBRIDGE_Tracer &tracer, Call *call, bool any_service) {
    int pid = 0;
    if (!rendezvous::live_server(call->place, &pid).ok() || pid <= 0) return false;
    if (call->stale && pid == call->found_pid) return false;
    rendezvous::Standing standing = rendezvous::Standing::not_ours;
    const platform::Status verdict = rendezvous::judge_process(pid, call->place, rendezvous::this_installation(),
                                                               rendezvous::ProcessEvidence::Look::quick, &standing,
                                                               rendezvous::Known::yes);
    const bool serves = !verdict.ok() || rendezvous::serves_our_calls(standing) ||
                        (any_service && standing != rendezvous::Standing::not_ours);
    if (!serves) return false;
    tracer.writeTrace("service %d serves the pipe: %s", pid,
                      verdict.ok() ? rendezvous::describe(standing) : verdict.message().c_str());
    call->found_pid = pid;
    return true;
}

// Fails the call for reason: traced, and kept for the caller.
bool fail(GEMXBRIDGE_Tracer &tracer, const std::string &reason, Call *call) {
    tracer.writeTrace("%s", reason.c_str());
    call->failure = reason;
    return false;
}

}  // namespace

Call Call::here() {
    Call call;
    call.place = rendezvous::locate_service();
    return call;
}

int current_client_kind() { return client_kind.load(); }

bool init_gemx_service(int kind, Call *call) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "init_gemx_service");
    client_kind.store(kind);
    Call own;
    if (call == nullptr) {
        own = Call::here();
        call = &own;
    }
    call->failure.clear();
    const rendezvous::ServicePlace &place = call->place;
    // A pipe address the system cannot hold (a temporary directory too
    // deep for a socket's path) can never be reached: the call fails at
    // once, saying why, instead of waiting for a pipe that cannot come and
    // starting a service that cannot serve.
    const platform::Status reachable = platform::check_address(place.address);
    if (!reachable.ok()) return fail(tracer, "the service cannot be reached: " + reachable.message(), call);
    if (gemx_ser_proc_check(call)) return true;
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
        if (service_runs(*call)) return true;
        std::string reason;
        if (rendezvous::recent_failed_start(place, waiting_since, &reason)) {
            fail(tracer, reason, call);
            tracer.writeTrace("error occurred while launching gemx_service");
            return false;
        }
    }
    // The pid file is missing, garbage or names no service of ours, but a
    // live service may serve the pipe all the same: the call goes there
    // rather than start one that would give way at once.
    if (live_server_serves(tracer, call, false)) return true;
    // What a service may never remove (a file of the user's at the pipe's
    // address, a directory at the pid file's path) would end a new service
    // at once: the call fails saying what lies where, and starts nothing.
    if (place.folder_status.ok()) {
        const platform::Status obstacle = rendezvous::check_service_place(place);
        if (!obstacle.ok()) return fail(tracer, "the service cannot be reached: " + obstacle.message(), call);
    }
    tracer.writeTrace("gemx_service not found; launching...");
    // A service started while the private temporary folder is unusable
    // would end at once: such a start counts as failed.
    std::string why = place.folder_status.message();
    if (place.folder_status.ok() && create_lsp(&why, call) == 0) return true;
    // A call fails only when no service can serve it: one that has come
    // meanwhile (or was there, but outranked) serves this call.
    if (place.folder_status.ok() && live_server_serves(tracer, call, true)) return true;
    // The calls waiting for the lock learn why from the record.
    if (launching.held() && place.folder_status.ok()) (void)rendezvous::record_failed_start(place, why);
    fail(tracer, why, call);
    tracer.writeTrace("error occurred while launching gemx_service");
    return false;
}

bool gemx_ser_proc_check(Call *call) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "gemx_ser_proc_check");
    Call own;
    if (call == nullptr) {
        own = Call::here();
        call = &own;
    }
    int pid = 0;
    if (!rendezvous::read_pid_file(call->place, &pid).ok()) return false;
    if (call->stale && pid == call->found_pid) return false;
    if (!proc_exists(pid, &call->place)) return false;
    call->found_pid = pid;
    return true;
}

bool proc_exists(int pid, const rendezvous::ServicePlace *place) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "proc_exists");
    if (place != nullptr) return serves_this_call(pid, *place);
    return serves_this_call(pid, rendezvous::locate_service());
}

int create_lsp(std::string *reason, const Call *call) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "create_lsp");
    // The new service says once it serves (it holds the pipe, and the pid
    // file names it) or why it cannot, so the call neither waits for a
    // service that is not coming nor guesses why.
    const rendezvous::ServiceStart started = rendezvous::start_service(
        rendezvous::service_exe_path(), call != nullptr ? call->place : rendezvous::locate_service());
    switch (started.outcome) {
        case rendezvous::ServiceStart::Outcome::serving:
        case rendezvous::ServiceStart::Outcome::another_serves: return 0;
        case rendezvous::ServiceStart::Outcome::ended:
            *reason = "the service could not start: " + started.reason;
            return 1;
        case rendezvous::ServiceStart::Outcome::not_launched:
            *reason = "the service program cannot be run: " + started.reason;
            return 1;
    }
    return 1;
}
