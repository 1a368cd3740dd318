// The bridge's private operations: request building and response reading
// (module "gemxbridge"), the pipe client (module "com_utils") and service
// discovery and launch (module "process_utils"). None of them is exported;
// the library's exports are invoke_gemx_ui and gemx_ui_last_failure.
#pragma once

#include <functional>
#include <string>

#include "gemxbridge.h"
#include "service_place.h"

// ---- the call in progress ----------------------------------------------------

// What one call of the bridge knows, handed from the export down to each of
// its steps: nothing of it outlives the call or is shared with another
// call, so calls on several threads never meet here. A step called
// without one (the library's own tests call them one by one) makes one of
// its own.
struct Call {
    // Where the service lives, looked up once for the call: the private
    // folder, the pid file and the pipe's address.
    rendezvous::ServicePlace place;
    // The running service the call found: the one the pid file named, or
    // the live server of the pipe when the pid file named none of ours (0
    // when it launched one, or found none).
    int found_pid = 0;
    // Set by the pipe client when found_pid serves no pipe of this place
    // (another place's service, named by a stale pid file): the call then
    // starts this place's own service instead.
    bool stale = false;
    // Why the call failed, when the bridge knows it itself.
    std::string failure;

    // A call at the place the calling user's service lives now.
    static Call here();
};

// ---- gemxbridge ----------------------------------------------------------

// The library's export: makes sure the service runs, sends it one request
// and returns its answer, or 1 when the bridge fails at any step. Never
// throws. Any number of calls at once, from any threads.
// Declared in the public header that client programs use, so the two
// cannot differ.

// The request text for the operation id and argument string, with the cwd
// field when the current directory can be read.
std::string construct_request(int op_id, const char *args);

// The integer between the response tags, or 1 when the tags are missing, the
// value is empty, or it holds no number within the 32-bit range.
int process_response(std::string response);

// ---- com_utils -----------------------------------------------------------

// Sends request over the service pipe of the calling user and reads one
// answer. 1 with response replaced by the answer; 0 with response untouched
// when the pipe cannot be opened, written or read (each traced). A call
// whose pid file named a running service that serves no pipe at all at
// this place (another place's) gives up at once, with call->stale set.
int send_data_win32(const std::string &request, std::string &response, int client_kind, Call *call = nullptr);

// The pause taken after each failed wait for a pipe instance: up to
// seconds, ended early, with true, as soon as pipe_ready() says that a wait
// would now succeed; false when the whole pause has passed. Tests replace
// it so the retry schedule runs without real waits; null puts the real one
// back.
using PauseFunction = bool (*)(unsigned int seconds, const std::function<bool()> &pipe_ready);
void set_pause_function(PauseFunction fn);

// The real pause: pipe_ready() is asked every 50 ms.
bool pause_until_pipe_ready(unsigned int seconds, const std::function<bool()> &pipe_ready);

// ---- process_utils -------------------------------------------------------

// True when the service runs or has just been started and serves; false
// when it neither runs nor could be started within the start-up's bound
// (rendezvous::kServiceStartWaitMs), with why in call->failure: what
// stands in its way, or the service's or the system's own reason why it
// could not start. The pid file is looked at first; when it names no
// service of ours, the live server of the pipe may be one (the call then
// goes there without a launch), and after a launch that failed any live
// service of ours at the pipe serves the call. Stores the client kind
// first. A service the call already found stale is not found again.
bool init_gemx_service(int client_kind, Call *call = nullptr);

// True when the pid file names a running service this installation's
// calls may use (proc_exists), and not one the call found stale; its
// process id into call->found_pid.
bool gemx_ser_proc_check(Call *call = nullptr);

// True when process pid is a service this installation's calls may use,
// by the verdict (service_verdict.h) at place (the calling user's, looked
// up, when null): this installation's program (an older one still handing
// over included), or another installation's that outranks this one.
bool proc_exists(int pid, const rendezvous::ServicePlace *place = nullptr);

// Starts the service program hidden and detached and waits, bounded, for
// it to say whether it serves: 0 when it serves (or another service does
// in its place), 1 when it could not be run, ended before it served, or
// said nothing within the bound (and was ended), with why in *reason.
// call, when given, says at which place.
int create_lsp(std::string *reason, const Call *call = nullptr);

// The service program's path, the pid file and the verdict that tells the
// service's process are shared with the service and the gemx client:
// service_place.h, service_records.h, service_verdict.h.

// The client kind stored by the last init_gemx_service.
int current_client_kind();
