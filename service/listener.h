// The service program's start-up, pipe listener and ends.
#pragma once

#include "processes.h"

// The program: start-up (pid file, pipe, state file, helper, watch), then
// the listener loop. starter is the start-up channel the service was
// started with (empty when started by hand): it learns that the service
// serves, or why it does not. Returns -1 when start-up or the listener
// fails; otherwise it does not return: the service ends through cleanup
// (the termination signal or a stop request, exit status 15) or by giving
// way once the watch has stopped its instances from taking clients (exit
// status 0).
// directory is how entering the product directory went (logged when it
// failed).
int service_main(platform::StartChannel &starter, const platform::Status &directory);

// The termination handler: stops the helper process and ends the process
// with signal as its exit status.
[[noreturn]] void cleanup(int signal);
