// Service discovery and launch: the pid file, a check of the process it
// names, and a hidden start of the service program when there is none.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "bridge_internal.h"
#include "files.h"
#include "gemx_protocol.h"
#include "gemxbridge_tracer.h"
#include "pipe.h"
#include "processes.h"
#include "service_discovery.h"
#include "service_endpoint.h"
#include "veyraks.h"
#include "veyrant.h"

namespace {

const int kPathBuffer = 1024;

// The lock a call holds while it starts the service, in the private
// temporary folder; how long another call waits for it; and how long the
// launching call waits for the new service to write its pid file. Bounds,
// not pauses: a launch takes a few milliseconds.
const char kLaunchLockName[] = "gemx_pkl_service.launch";
const unsigned kLaunchLockWaitMs = 5000;
const auto kLaunchedServiceWait = std::chrono::milliseconds(2000);

int client_kind = 0;

// Whether the address of this user's service pipe can be a pipe at all.
platform::Status service_address_usable() {
    return platform::check_address(service_endpoint(pipe_base_name_for(client_kind), private_folder()).address);
}

// True when the pid file names a running service of this installation
// (gemx_ser_proc_check without its trace scopes).
bool service_runs();

// Waits, bounded, until a service just started has named itself in the pid
// file.
void wait_until_service_runs();

// True when the user's private temporary folder, where the service keeps
// its pid file and pipe, passes its safety check.
bool private_folder_usable() {
    char tmpdir[kPathBuffer] = {0};
    return fileutl_get_tmpdir(0, tmpdir, kPathBuffer - 1, 0) == 0;
}

}  // namespace

int current_client_kind() { return client_kind; }

bool init_gemx_service(int kind) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "init_gemx_service");
    client_kind = kind;
    // A pipe address the system cannot hold (a temporary directory too
    // deep for a socket's path) can never be reached: the call fails at
    // once, saying why, instead of waiting for a pipe that cannot come and
    // starting a service that cannot serve.
    const platform::Status reachable = service_address_usable();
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
    platform::FileLock::acquire(private_file(kLaunchLockName), kLaunchLockWaitMs, &launching);
    if (launching.held() && service_runs()) return true;
    tracer.writeTrace("gemx_service not found; launching...");
    // A service started while the private temporary folder is unusable
    // ends at once, and the pipe client would then spend all its retries
    // (about two minutes) waiting for a pipe that cannot appear: such a
    // start counts as failed.
    if (private_folder_usable() && create_lsp() == 0) {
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
    if (!read_pid_file(private_file(service_pid_file_name()), &pid)) return false;
    return proc_exists(pid);
}

bool proc_exists(int pid) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "proc_exists");
    return runs_service_program(pid);
}

namespace {

bool service_runs() {
    UserService service;
    return find_user_service(&service);
}

void wait_until_service_runs() {
    const auto end = std::chrono::steady_clock::now() + kLaunchedServiceWait;
    while (!service_runs() && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace

int create_lsp() {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "process_utils", "create_lsp");
    return platform::launch_hidden(service_exe_path()).ok() ? 0 : 1;
}
