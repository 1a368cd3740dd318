// The service program's start-up, pipe listener and ends.
#pragma once

// The program: pid file, pipe, helper start, the watch and the listener
// loop. Returns -1 when start-up or the listener fails; otherwise it does
// not return: the service ends through cleanup (the termination signal or
// a stop request, exit status 15) or by giving way once the watch has
// stopped its instances from taking clients (exit status 0).
int service_main();

// Puts a new pid file naming this process in the private folder, by rename
// over whatever lies there; false when that fails.
bool write_pid_file();

// The termination handler: stops the helper process and ends the process
// with signal as its exit status.
[[noreturn]] void cleanup(int signal);
