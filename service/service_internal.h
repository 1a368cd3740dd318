// The service's parts, declared for the program's own units and its tests:
// start-up and listener, the connection worker and request dispatch
// (module "gemx_pkl_svc_win32"), and the operation adapters (module
// "operations").
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "gemxapis.h"
#include "pipe.h"

// The helper handle: written by the listener (gemx_api_initialize) and by
// the termination path (gemx_api_uninitialize), read by every worker at
// dispatch, so it is atomic.
extern std::atomic<gemx_api_handle_t> helper_handle;

// The largest request a worker keeps. A longer one is answered with 1 and
// the rest of it is not read.
inline constexpr std::size_t kRequestLimit = 16u * 1024u * 1024u;

// ---- gemx_pkl_svc_win32 ----------------------------------------------------

// The program: pid file, pipe, helper start and listener. Returns -1 when
// start-up or the listener fails; otherwise it does not return.
int service_main();

// Puts a new pid file naming this process in the private folder, by rename
// over whatever lies there (replace_pid_file); false when that fails.
bool write_pid_file();

// The termination handler: stops the helper process and ends the process
// with signal as its exit status.
[[noreturn]] void cleanup(int signal);

// Thread procedure of one connection: block is a heap-allocated
// platform::PipeInstance that the worker owns from its start.
void com_worker(void *block);

// Reads one whole message from the instance in chunks of at most 4095
// bytes; each chunk is kept up to its first NUL. On a read error it returns
// what it has so far. *too_large is set when the message passes
// kRequestLimit; reading then stops and the rest is not kept.
std::string read_request(platform::PipeInstance &instance, bool *too_large);

// Takes a request apart and carries it out: 0 or 1.
int proc_req(std::string message);

// ---- lifecycle -----------------------------------------------------------------

// Starts the watch that keeps the service's endpoint at address reachable
// and the service alone: once a second it makes a vanished socket (and its
// folder) again, replaces whatever lies at the pid file's path unless it
// names the holder, gives way to another live service of the user that
// holds the endpoint (stop_accepting, so the listener's connect() ends
// with stopped), starts a new program file put at the service's path, and
// ends the service when its program file has gone for good (the
// installation removed) or a file of another kind lies at its socket's
// path. False when the watch's thread cannot be started.
bool start_watch(const std::string &address);

// True when process holder runs this service's program from the same path
// but from another file: an older program that a new one has replaced in
// place, which the new one takes the endpoint over from.
bool holder_runs_a_replaced_program(int holder);

// The calls in flight: counted from the listener's hand-over to the end of
// their worker, so a service giving way can let them finish.
void worker_started();
void worker_finished();

// Gives way for good: waits (bounded) for the calls in flight, shuts the
// helper down and ends the process with 0.
[[noreturn]] void give_way_and_exit();

// Shuts the helper down, if it was started, with the trace lines of the
// termination handler, and ends the process with status.
[[noreturn]] void stop_helper_and_exit(GEMXAPIS_Tracer &tracer, int status);

// ---- operations --------------------------------------------------------------

int deliver(gemx_api_handle_t handle, std::string args, std::string cwd);
int find_merge(gemx_api_handle_t handle);
int history(gemx_api_handle_t handle, std::string args, std::string cwd);
int rebase(gemx_api_handle_t handle, std::string args, std::string cwd);
int update(gemx_api_handle_t handle, std::string args, std::string cwd);
int vtree(gemx_api_handle_t handle, std::string args, std::string cwd);

// Writes the absolute form of pathname, taken relative to where the client
// cwd really lies (symbolic links resolved), into path (1024 bytes). False,
// after a trace line, when the cwd is empty or not an accessible directory,
// the pathname is null or empty, or the result does not fit.
bool make_abs_pn(std::string cwd, const char *pathname, char *path);
