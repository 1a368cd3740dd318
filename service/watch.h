// The watch that keeps a long-lived service reachable and alone. It runs on
// a thread of its own and calls nothing of the service back: when the
// service should end, it stops the listener's instances from taking
// clients (platform::stop_accepting), and the listener's connect() then
// ends with stopped.
#pragma once

#include <string>

#include "status.h"

// Starts the watch of the service's endpoint at address. Once a second it
// makes a vanished socket (and its folder) again, replaces whatever lies
// at the pid file's path unless it names the holder, gives way to another
// live service of the user that holds the endpoint, starts a new program
// file put at the service's path, and ends the service when its program
// file has gone for good (the installation removed) or a file of another
// kind lies at its socket's path. Call once, after the first instance
// exists; fails only when the thread cannot be started.
platform::Status start_watch(const std::string &address);
