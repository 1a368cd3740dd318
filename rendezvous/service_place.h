// Where this user's service lives: the private folder, every name in it,
// the pipe's address and who may use the pipe, and what may stand in a
// service's way there. The one home of these names and of the two rules
// for writing files there (a temporary name of the writer's own, one
// field a line); the bridge, the service and the gemx client all take
// them from here.
//
// The private folder is the user's temporary directory as
// fileutl_get_tmpdir gives it (POSIX ${TMPDIR:-/tmp}/kestrin-<uid>, a real
// directory of the user's, mode 0700, made again when it has gone; Windows
// %TEMP%). It holds:
//
//   gemx_pkl_service.pid               the running service's process id,
//                                      decimal digits and nothing else
//   gemx_pkl_service.state             what the running service tells about
//                                      itself (service_records.h)
//   gemx_pkl_service.launch            the lock a call holds while it starts
//                                      the service
//   gemx_pkl_service.failed-start      why the last start that failed did,
//                                      and when (service_control.h)
//   gemx_pkl_service.log               the service's log, one line an event
//   gemx_pkl_service.log.1             the log before its last rotation
//   <any of these>.<pid>.tmp           a file being written by process <pid>,
//                                      renamed over its path at once
//   gemx_pkl_service_pipe_request<login>  POSIX: the pipe's socket
//
// On Windows the pipe is the named pipe
// \\.\pipe\vomar\orvane\kestrin\gemx_pkl_service_pipe_request<login>.
//
// Whatever lies at these paths is untrusted: anyone of the user's (or an
// accident) may have put a link, a FIFO, a directory or a file of their own
// there. Reading never follows a link, never blocks and accepts only a
// regular file; writing only ever puts a new file of the writer's own in
// place by rename, and never touches a directory; a file at the pipe's
// address that is not a socket is never removed or overwritten.
//
// Every function here may be called from any thread and keeps no state.
#pragma once

#include <cstddef>
#include <string>

#include "access.h"
#include "status.h"

namespace rendezvous {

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

// The pid file's name; the same for every client kind.
std::string service_pid_file_name();

// The other names of the private folder (see above).
std::string service_state_path(const ServicePlace &place);
std::string launch_lock_path(const ServicePlace &place);
std::string failed_start_path(const ServicePlace &place);
std::string service_log_path(const ServicePlace &place);
std::string previous_service_log_path(const ServicePlace &place);

// The size at which the log is rotated: the two files together stay near
// twice that.
inline constexpr std::size_t kServiceLogLimit = std::size_t{1024} * 1024;

// The temporary name under which the calling process writes a new file for
// path, in path's folder: path + "." + its process id + ".tmp". Each
// writer has its own, so two writing at once never rename each other's
// half-written file.
std::string temporary_path(const std::string &path);

// text on one line: every line end (CR or LF) in it becomes a blank, so a
// "key value" line of a file, or a word of the start-up channel, holds one
// field.
std::string one_line(std::string text);

// What stands in the way of a service at place, looked at on disk:
// unsafe_folder (the private folder failed its checks), path_too_long (the
// pipe's address cannot be a socket's), not_a_socket (something else lies
// at the address: never removed, since it may be the user's), not_regular
// (a directory lies at the pid file's path: never replaced). ok when a
// service could live there; a pid file of any other kind, a stale socket
// or nothing at all is no obstacle, since a service replaces them. The
// detail names what lies where. Two lstat calls at most.
platform::Status check_service_place(const ServicePlace &place);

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
// library, so it costs a call nothing, and cannot fail.
platform::AccessPolicy client_access_policy();

}  // namespace rendezvous
