// Service discovery and launch: the pid file, a check of the process it
// names, and a hidden start of the service program when there is none.
#include <chrono>
#include <string>
#include <thread>

#include "bridge_internal.h"
#include "files.h"
#include "gemxbridge_tracer.h"
#include "pipe.h"
#include "processes.h"
#include "rendezvous.h"

namespace {

// How long a call waits for another call's launch of the service, and how
// long the launching call waits for the new service to write its pid
// file. Bounds, not pauses: a launch takes a few milliseconds.
const unsigned kLaunchLockWaitMs = 5000;
const auto kLaunchedServiceWait = std::chrono::milliseconds(2000);

int client_kind = 0;

// The place of the call in progress, while a CallPlace keeps one.
ServicePlace *kept_place = nullptr;

// True when the pid file names a running service of this installation
// (gemx_ser_proc_check without its trace scopes).
bool service_runs() {
    UserService service;
    return find_user_service(call_place(), &service);
}

// Waits, bounded, until a service just started has named itself in the pid
// file.
void wait_until_service_runs() {
    const auto end = std::chrono::steady_clock::now() + kLaunchedServiceWait;
    while (!service_runs() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

CallPlace::CallPlace() {
    delete kept_place;
    kept_place = nullptr;
    kept_place = new ServicePlace(locate_service());
}

CallPlace::~CallPlace() {
    delete kept_place;
    kept_place = nullptr;
}

const ServicePlace &call_place() {
    if (kept_place != nullptr) return *kept_place;
    // Outside a call (the library's own tests call its parts one by one),
    // looked up anew each time.
    static thread_local ServicePlace looked_up;
    looked_up = locate_service();
    return looked_up;
}

int current_client_kind() { return client_kind; }

bool init_gemx_service(int kind) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "init_gemx_service");
    client_kind = kind;
    // A copy: without a CallPlace the next call_place() would replace it.
    // NOLINTNEXTLINE(performance-unnecessary-copy-initialization)
    const ServicePlace place = call_place();
    // A pipe address the system cannot hold (a temporary directory too
    // deep for a socket's path) can never be reached: the call fails at
    // once, saying why, instead of waiting for a pipe that cannot come and
    // starting a service that cannot serve.
    const platform::Status reachable = platform::check_address(place.address);
    if (!reachable.ok()) {
        tracer.writeTrace("the service cannot be reached: %s", reachable.message().c_str());
        return false;
    }
    if (gemx_ser_proc_check()) return true;
    // Calls that find no service at the same moment would each start one,
    // and all but one of those would have to give way again: one launch at
    // a time per user, and a call that waited for the lock looks again
    // first. Without the lock (it cannot be had in time) a call goes on as
    // it would alone.
    platform::FileLock launching;
    platform::FileLock::acquire(launch_lock_path(place), kLaunchLockWaitMs, &launching);
    if (launching.held() && service_runs()) return true;
    // What a service may never remove (a file of the user's at the pipe's
    // address, a directory at the pid file's path) would end a new service
    // at once, and the pipe client would then wait minutes for a pipe that
    // cannot come: the call fails at once, saying why, and starts nothing.
    if (place.folder_status.ok()) {
        const platform::Status obstacle = check_service_place(place);
        if (!obstacle.ok()) {
            tracer.writeTrace("the service cannot be reached: %s", obstacle.message().c_str());
            return false;
        }
    }
    tracer.writeTrace("gemx_service not found; launching...");
    // A service started while the private temporary folder is unusable
    // ends at once, like one started with something in its way: such a
    // start counts as failed.
    if (place.folder_status.ok() && create_lsp() == 0) {
        // The lock is held until the new service has named itself in the
        // pid file, so the calls waiting for it find it.
        if (launching.held()) wait_until_service_runs();
        return true;
    }
    tracer.writeTrace("error occurred while launching gemx_service");
    return false;
}

bool gemx_ser_proc_check() {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "gemx_ser_proc_check");
    int pid = 0;
    if (!read_pid_file(call_place(), &pid).ok()) return false;
    return proc_exists(pid);
}

bool proc_exists(int pid) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "proc_exists");
    return runs_service_program(pid);
}

int create_lsp() {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "create_lsp");
    return platform::launch_hidden(service_exe_path()).ok() ? 0 : 1;
}
