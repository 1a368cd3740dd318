// Finding the service that serves a place, thoroughly, and asking this
// installation's service to end: what gemx status and stop do.
#include <string>

#include "pipe.h"
#include "processes.h"
#include "rendezvous.h"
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

// The process that serves place: the live listener at its socket where
// one server alone holds an address; else the one the pid file names. 0
// when none does.
int serving_pid(const ServicePlace &place) {
    int pid = 0;
    if (platform::PipeInstance::one_server_per_address()) {
        platform::AccessPolicy policy;
        if (!client_access_policy(&policy).ok()) return 0;
        return platform::live_server_pid(place.address, policy, &pid).ok() ? pid : 0;
    }
    return read_pid_file(place, &pid).ok() ? pid : 0;
}

}  // namespace

bool find_user_service(const ServicePlace &place, UserService *service) {
    const int pid = serving_pid(place);
    if (pid <= 0) return false;
    std::string image;
    switch (match_service_process(pid, service_exe_path(), &image)) {
        case ServiceMatch::this_program: service->this_installation = true; break;
        case ServiceMatch::another_installation: service->this_installation = false; break;
        case ServiceMatch::none: return false;
    }
    service->pid = pid;
    service->program = image;
    return true;
}

platform::Status stop_user_service(unsigned timeout_ms, bool *was_running) {
    *was_running = false;
    UserService found;
    if (!find_user_service(locate_service(), &found) || !found.this_installation) return platform::Status();
    // Held on to from here, the process cannot be replaced by another that
    // got its id: the check and the request concern the same process.
    platform::ProcessRef service;
    if (!platform::ProcessRef::open(found.pid, &service).ok()) return platform::Status();
    std::string module;
    if (!service.image_path(&module).ok() ||
        match_service_process(found.pid, service_exe_path()) != ServiceMatch::this_program) {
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
