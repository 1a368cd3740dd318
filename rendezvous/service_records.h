// The two records of the running service in the private folder: the pid
// file, by which a call finds it first (a hint: the live pipe is the
// truth), and the state file, in which it tells about itself. Both are
// written only by putting a new file in place by rename (a temporary file
// of the writer's own, service_place.h) and read as untrusted input: no
// link followed, no wait on a FIFO, a regular file alone, a bounded
// prefix. Safe from any thread; no state is kept.
#pragma once

#include <cstddef>
#include <string>

#include "files.h"
#include "service_place.h"
#include "status.h"

namespace rendezvous {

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

// Puts a new pid file naming pid at the pid file's path, renamed over
// whatever lies there (a link is replaced, not followed). not_regular,
// leaving it alone, when a directory lies there; otherwise the OS's
// reason. Never removes the pid file.
platform::Status replace_pid_file(const ServicePlace &place, int pid);

// ---- what the running service tells about itself --------------------------

// The facts about the running service that only the service knows. The
// service puts them in the state file when it starts and again whenever
// one changes; gemx status and the verdict (service_verdict.h) read them.
// The pid says whose they are: a state file of a service that has ended is
// stale, and believed by nobody.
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

// How much of the state file is read.
inline constexpr std::size_t kStateFileReadLimit = 8192;

// Puts a new state file in place the way replace_pid_file puts the pid
// file. One "key value" line per field: pid, version, program, started,
// helper_pid and, when known, program_file (two decimal numbers); each
// text is made one line (one_line), so a line always holds one field.
platform::Status replace_state_file(const ServicePlace &place, const ServiceState &state);

// Reads the state file as read_pid_file reads the pid file (not_found,
// not_regular, no link followed, no wait, the first kStateFileReadLimit
// bytes): ok with the fields found; invalid when no valid pid is among
// them. Unknown keys are skipped, so an older reader reads a newer file.
platform::Status read_state_file(const ServicePlace &place, ServiceState *state);

// The state file's record when it is pid's: true with it in *state; false
// when the file cannot be read or tells of another process.
bool state_of(const ServicePlace &place, int pid, ServiceState *state);

}  // namespace rendezvous
