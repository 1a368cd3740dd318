// Asking this installation's service to end: what gemx stop does, and the
// service's side of it where a stop request is an event.
#include <string>

#include "processes.h"
#include "service_control.h"
#include "service_verdict.h"
#include "veyraks.h"

namespace rendezvous {

namespace {

// Where the termination signal cannot reach the service (Windows), it ends
// when the event of this name, followed by the login name, "_" and its
// process id, is set; only the same user can open it, and it names one
// service, so a stop asked of one installation's service never ends
// another's.
const char kStopEventBaseName[] = "Local\\kestrin_gemx_pkl_service_stop_";

std::string stop_event_name(int pid) {
    return std::string(kStopEventBaseName) + sysutl_myloginname() + "_" + std::to_string(pid);
}

}  // namespace

platform::Status stop_user_service(unsigned timeout_ms, bool *was_running) {
    *was_running = false;
    const ServicePlace place = locate_service();
    const Installation self = this_installation();
    ServingService found;
    if (!find_serving_service(place, self, &found) || !found.verdict.ok() || !runs_our_program(found.standing)) {
        return platform::Status();
    }
    // Held on to from here, the process cannot be replaced by another that
    // got its id: the verdict, asked again, and the request concern the
    // same process.
    platform::ProcessRef service;
    if (!platform::ProcessRef::open(found.pid, &service).ok()) return platform::Status();
    Standing standing = Standing::not_ours;
    if (!judge_process(found.pid, place, self, ProcessEvidence::Look::thorough, &standing).ok() ||
        !runs_our_program(standing)) {
        return platform::Status();
    }
    *was_running = true;
    // Where no termination signal reaches another process, the service
    // listens for its own stop event instead.
    platform::Status asked = service.ask_to_stop(stop_event_name(found.pid));
    if (!asked.ok()) return asked;
    return service.wait_exit(timeout_ms);
}

platform::Status listen_for_stop_requests(void (*handler)(int)) {
    platform::AccessPolicy policy;
    platform::Status owner = owner_access_policy(&policy);
    if (!owner.ok()) return owner;
    const platform::Status status =
        platform::listen_for_stop_requests(stop_event_name(platform::current_pid()), policy, handler);
    // The termination signal does the same where there is no stop event.
    return status.code() == platform::Errc::not_supported ? platform::Status() : status;
}

}  // namespace rendezvous
