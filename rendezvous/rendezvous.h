// Where this user's service lives and how it is known: the one home of
// everything the bridge, the service (and its watch) and the gemx client
// must agree on. Nothing else forms these names, reads or writes the pid
// file, or decides whether a process is the service.
//
// The private folder is the user's temporary directory as
// fileutl_get_tmpdir gives it (POSIX ${TMPDIR:-/tmp}/kestrin-<uid>, a real
// directory of the user's, mode 0700, made again when it has gone; Windows
// %TEMP%). It holds:
//
//   gemx_pkl_service.pid               the running service's process id,
//                                      decimal digits and nothing else
//   gemx_pkl_service.pid.<pid>.tmp     a pid file being written by process
//                                      <pid>, renamed over the pid file at once
//   gemx_pkl_service.launch            the lock a call holds while it starts
//                                      the service
//   gemx_pkl_service.failed-start      why the last start that failed did,
//                                      and when (see record_failed_start)
//   gemx_pkl_service.state             what the running service tells about
//                                      itself (see ServiceState)
//   gemx_pkl_service.state.<pid>.tmp   a state file being written by <pid>
//   gemx_pkl_service.log               the service's log, one line an event
//   gemx_pkl_service.log.1             the log before its last rotation
//   gemx_pkl_service_pipe_request<login>  POSIX: the pipe's socket
//
// On Windows the pipe is the named pipe
// \\.\pipe\vomar\orvane\kestrin\gemx_pkl_service_pipe_request<login>,
// and a stop request is the event
// Local\kestrin_gemx_pkl_service_stop_<login>_<service pid>.
//
// Whatever lies at these paths is untrusted: anyone of the user's (or an
// accident) may have put a link, a FIFO, a directory or a file of their own
// there. Reading never follows a link, never blocks and accepts only a
// regular file; writing only ever puts a new file of the service's own in
// place by rename, and never touches a directory; a file at the pipe's
// address that is not a socket is never removed or overwritten.
//
// Every function here may be called from any thread; none keeps state
// between calls except the resolved form of a program path (see
// match_service_process).
#pragma once

#include <cstdint>
#include <string>

#include "access.h"
#include "files.h"
#include "processes.h"
#include "status.h"

namespace rendezvous {

// ---- where the service lives ---------------------------------------------

struct ServicePlace {
    // ok, or unsafe_folder when the support library refused the private
    // folder (it is not private, cannot be made, or its path does not
    // fit); the paths below then lie under a path where nothing can be
    // made or opened.
    platform::Status folder_status;
    std::string folder;     // the private folder
    std::string pid_file;   // folder + separator + "gemx_pkl_service.pid"
    std::string pipe_name;  // the service pipe name: base name + login name
    std::string address;    // where the platform finds the pipe
};

// Where the service lives for the calling user, looked up now: one call of
// fileutl_get_tmpdir (which makes a vanished private folder again), no
// other look at the disk.
ServicePlace locate_service();

// The lock file one launching call holds, so that calls finding no service
// at the same moment start one service between them.
std::string launch_lock_path(const ServicePlace &place);

// The service's log and the file it is rotated to, and the size at which
// it is: the two files together stay near twice that.
std::string service_log_path(const ServicePlace &place);
std::string previous_service_log_path(const ServicePlace &place);
inline constexpr std::size_t kServiceLogLimit = std::size_t{1024} * 1024;

// What stands in the way of a service at place, looked at on disk:
// unsafe_folder (the private folder failed its checks), path_too_long (the
// pipe's address cannot be a socket's), not_a_socket (something else lies
// at the address: never removed, since it may be the user's), not_regular
// (a directory lies at the pid file's path: never replaced). ok when a
// service could live there; a pid file of any other kind, a stale socket
// or nothing at all is no obstacle, since a service replaces them. The
// detail names what lies where. Two lstat calls at most.
platform::Status check_service_place(const ServicePlace &place);

// ---- the pid file ----------------------------------------------------------

// How much of the pid file is read: the number may follow white space, and
// what comes after it is ignored.
inline constexpr std::size_t kPidFileReadLimit = 4096;

// The number the pid file begins with, as standard formatted input reads
// it (white space, an optional sign, digits): ok with it in *pid (only a
// number above 0 can name a process). not_found when nothing lies there;
// not_regular for anything but a regular file (a link, a FIFO, a socket,
// a device, a directory), which is neither followed nor waited on;
// invalid when its first kPidFileReadLimit bytes hold no number, or one
// out of the 32-bit range. *pid is 0 on every failure.
platform::Status read_pid_file(const ServicePlace &place, int *pid);

// Puts a new pid file naming pid at the pid file's path: the digits go
// into gemx_pkl_service.pid.<own pid>.tmp in the private folder, which is
// renamed over whatever lies at the path (a link is replaced, not
// followed). not_regular, leaving it alone, when a directory lies there;
// otherwise the OS's reason. Never removes the pid file.
platform::Status replace_pid_file(const ServicePlace &place, int pid);

// ---- what the running service tells about itself --------------------------

// The facts a user asks about the running service that only the service
// knows. The service puts them in the state file when it starts and again
// whenever one changes; gemx status reads them. The pid says whose they
// are: a state file of a service that has ended is stale, and believed by
// nobody.
struct ServiceState {
    int pid = 0;          // the service's process id
    std::string version;  // its version, as its program was built
    std::string program;  // the program path it was started from
    std::string started;  // when it started: "YYYY-MM-DDTHH:MM:SSZ", UTC
    int helper_pid = 0;   // its running helper's process id; 0: none runs
    // The program file it runs (own_program_identity at its start), so that
    // a reader can tell it from a newer file put at its path since.
    platform::FileIdentity program_file;
    bool program_file_known = false;
};

std::string service_state_path(const ServicePlace &place);

// How much of the state file is read.
inline constexpr std::size_t kStateFileReadLimit = 8192;

// Puts a new state file in place the way replace_pid_file puts the pid
// file (a temporary file of the writer's own, renamed over the path; a
// directory there is left alone: not_regular). One "key value" line per
// field: pid, version, program, started, helper_pid and, when known,
// program_file (two decimal numbers); a line end inside a text is written
// as a blank, so a line always holds one field.
platform::Status replace_state_file(const ServicePlace &place, const ServiceState &state);

// Reads the state file as read_pid_file reads the pid file (not_found,
// not_regular, no link followed, no wait, the first kStateFileReadLimit
// bytes): ok with the fields found; invalid when no valid pid is among
// them. Unknown keys are skipped, so an older reader reads a newer file.
platform::Status read_state_file(const ServicePlace &place, ServiceState *state);

// ---- who may use the pipe ----------------------------------------------------

// The owner-only access of the pipe: on Windows the security attributes
// from nt_owner_security_attributes with the full file access mask, which
// every instance is created with; on POSIX the socket's owner-only mode and
// the user's own uid. The Windows attributes live until the calling
// thread's next call of the library, so a server asks anew for every
// instance it creates. invalid when the library cannot supply them.
platform::Status owner_access_policy(platform::AccessPolicy *policy);

// What a client of the pipe checks its server against: the user's own uid
// where the platform checks the server's credentials (socket files);
// nothing where the pipe's DACL alone keeps other users out. Asks no
// library, so it costs a call nothing.
platform::Status client_access_policy(platform::AccessPolicy *policy);

// ---- the service's program -----------------------------------------------------

// The service program's path below the product directory, and the pid
// file's name; the same for every client kind.
std::string service_exe_suffix();
std::string service_pid_file_name();

// This installation's service program: the product directory that
// ks_product_dir reports, followed by service_exe_suffix().
std::string service_exe_path();

// True when two program paths name the same program: equal apart from the
// case of ASCII letters (Windows paths are case-insensitive; bytes above
// 127 are compared as they are).
bool same_image_path(const std::string &a, const std::string &b);

// What a process runs, as the one rule tells it.
enum class ServiceMatch {
    none,                  // no such process, or another program
    this_program,          // the program at the path given, or one started from that path
    another_installation,  // a program of the same file name elsewhere
};

// The one rule for "this image is our service program": image, the path
// the process table reports for a process, equals program in the form the
// table reports paths (symbolic links resolved on POSIX), apart from the
// case of ASCII letters; a process started from program counts also once
// an upgrade has put a new file there. Another program of the same file
// name is another installation's service. The resolved form of program is
// kept between calls and resolved again once before a mismatch is
// believed, so a changed link is followed.
ServiceMatch match_service_image(const std::string &image, const std::string &program);

// The rule applied to process pid: its image path read from the process
// table (process_image_path) as above, and, when that is not program, the
// path it was started from (process_start_path): a process started from
// program runs this installation's program, an older one still handing
// over, whatever has become of the file since (renamed aside, a new file
// put there). *image, when given, gets the image path (empty when the
// process cannot be looked at). One system call on POSIX when the image
// matches (three on Windows), three more when it does not.
ServiceMatch match_service_process(int pid, const std::string &program, std::string *image = nullptr);

// True when process pid runs this installation's service program.
bool runs_service_program(int pid);

// Whether process pid, found running this installation's program, runs an
// older one than the file now at program: after an upgrade, a service
// still handing over. POSIX: the identity of its running image against
// the file at program. Windows, where the system cannot tell a process's
// image file: the program file the state says it runs, when state is
// pid's. False when nothing lies at program, or it cannot be told.
bool runs_older_program(int pid, const std::string &program, const ServiceState *state = nullptr);

// Which installation's service serves a place where two installations
// meet (one pipe per user on Windows, one socket per temporary folder on
// POSIX): the one whose program was put in place last (file_placed_time),
// so a newly deployed installation, a release switched in by a link
// included, takes over, and the other's calls go to it. True when the
// program at program was put in place after the one at other_image (or
// that one has gone); false on a tie.
bool installed_after(const std::string &program, const std::string &other_image);

// Whether process pid is a service this installation's calls may use:
// this installation's program, or another installation's put in place no
// earlier than this one's (see installed_after). What the bridge asks of
// the process the pid file names, on every call.
bool serves_this_installation(int pid);

// The service that serves place now, looked for thoroughly (gemx status
// and stop, never a call's path): where one server alone holds an address
// (POSIX), the live listener at the place's socket, whatever the pid file
// says; elsewhere (Windows) the process the pid file names. Its process
// id, image path and whether it runs this installation's program (else
// another installation's). False when none serves, or the one that does
// is no service program (another place's service named by a stale pid
// file included).
struct UserService {
    int pid = 0;
    std::string program;
    bool this_installation = false;
};
bool find_user_service(const ServicePlace &place, UserService *service);

// Whether the state file at place names pid: the record this place's
// service keeps of itself, which a service of another place never writes
// here. For a call that found the pid file naming a running service but
// no pipe at all at its place.
bool state_names(const ServicePlace &place, int pid);

// ---- starting the service ----------------------------------------------------
//
// A starter learns how the service's start went through the start-up
// channel (platform::launch_and_await_start): the service says it serves
// once it holds the pipe and its pid file names it and its helper runs;
// otherwise it says why it cannot and ends, or, when another live server
// of this user already holds the pipe, names that one and ends.

// The environment variable by which a starter hands a new service its
// start-up channel.
inline constexpr char kStartChannelVariable[] = "KESTRIN_GEMX_START_CHANNEL";

// How long a starter waits for a new service to say it serves. A start-up
// takes milliseconds (under Wine a fraction of a second); the bound is for
// one that hangs, which the pipe client's schedule then waits for.
inline constexpr unsigned kServiceStartWaitMs = 10000;

struct ServiceStart {
    enum class Outcome {
        serving,         // it serves: it holds the pipe and the pid file names it
        another_serves,  // another live server of this user already held the pipe;
                         // this one ended, and pid names the one that serves
        no_word,         // it still ran, silent, when the wait was over: it may yet serve
        ended,           // it ended before it served; reason says why
        not_launched,    // the program could not be run; reason says why
    };
    Outcome outcome = Outcome::not_launched;
    int pid = 0;  // the service started, or the one that serves instead
    // Why it did not serve, in the service's own words or the system's (its
    // loader's, with how the program ended), with every control character
    // written as \xNN.
    std::string reason;
};

// Starts program (this installation's service) hidden, with a start-up
// channel, and waits up to kServiceStartWaitMs for it to serve or end.
ServiceStart start_service(const std::string &program);

// The service's side. take_start_channel takes the channel the starter
// handed over (an empty one when the service was started by hand); call it
// first thing in main. Then exactly one of: report_serving, once the
// service serves; report_start_failed, with why it cannot, before it ends;
// report_another_serves, naming the service that serves the pipe in its
// place, before it ends. Each closes the channel.
platform::StartChannel take_start_channel();
void report_serving(platform::StartChannel &channel);
void report_start_failed(platform::StartChannel &channel, const std::string &reason);
void report_another_serves(platform::StartChannel &channel, int pid, const std::string &reason);

// A start that failed, kept in the private folder so that the calls which
// waited for the launch lock meanwhile fail with its reason instead of
// starting a service of their own. Written by the launching call while it
// holds the lock, by rename (as the pid file); it stays until the next
// failed start replaces it. The time is the system clock's, in
// milliseconds since the epoch (start_clock_ms).
std::int64_t start_clock_ms();
platform::Status record_failed_start(const ServicePlace &place, const std::string &reason);

// The reason of the failed start recorded at since_ms or later, read as
// untrusted input (bounded, no link followed), control characters written
// as \xNN; false when there is none.
bool recent_failed_start(const ServicePlace &place, std::int64_t since_ms, std::string *reason);

// ---- asking the service to end -------------------------------------------------

// Ends this place's service of this installation the way the termination
// signal does (it shuts its helper down and exits with 15) and waits up
// to timeout_ms until it has gone. Only the process find_user_service
// finds, running this installation's program and held on to from the
// check to the request, is asked to end: nothing else is ever signalled,
// another installation's service or another place's least of all. POSIX
// sends SIGTERM; Windows, where no such signal reaches another process,
// sets that service's own stop event, which names it. *was_running tells
// whether one ran. ok when it has gone or none ran; timed_out when it is
// still there; otherwise why it could not be asked.
platform::Status stop_user_service(unsigned timeout_ms, bool *was_running);

// The service's side of stop_user_service where a stop request is an
// event (Windows): starts a thread that calls handler(15) when this
// process's own stop event (the user's login and its process id in its
// name) is set. ok where the termination signal does this instead
// (POSIX), with nothing started.
platform::Status listen_for_stop_requests(void (*handler)(int));

}  // namespace rendezvous
