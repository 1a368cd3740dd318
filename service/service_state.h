// What the running service tells about itself: the pid file, and in the
// state file (see ServiceState) its version, program and start time, set
// once at start-up, and its helper's process id, which changes with every
// start and end of the helper. Each change writes the state file again; a
// state file that cannot be written costs only what gemx status can tell.
// Safe from any thread.
#pragma once

#include <string>

#include "service_place.h"
#include "service_verdict.h"
#include "status.h"

// Puts a new pid file naming pid at place, by rename over whatever lies
// there (replace_pid_file): the one way the service writes it, for itself
// and when it hands the pid file back to the service that serves. On
// failure the detail says so in the words a user is shown: "cannot write
// the pid file in <folder>: <the system's reason>".
platform::Status write_pid_file(const rendezvous::ServicePlace &place, int pid);

// The path this service's program was started from, as its starter gave
// it (platform::own_start_path, read the first time it is asked, which is
// at start-up, and kept): the path whose file an upgrade replaces, and the
// program the log and the state file name. Safe from any thread.
const std::string &own_program();

// This service's installation, as the verdict compares others with it: the
// program path it was started from and the version it was built as.
rendezvous::Installation own_installation();

// Whether the state file lies in the private folder now: a watch that finds
// it gone writes it again.
bool state_file_present();

// Takes the start-up facts (this process's id, its version, program (its
// own path, as the caller read it) and program file, the time now) and
// writes the state file. Called once the service holds the pipe.
void publish_service_started(const std::string &program);

// Records the running helper's process id (0: none runs) and writes the
// state file.
void publish_helper(int pid);

// Writes the state file again as it stands, for a watch that found the
// private folder's files gone.
void publish_service_state();
