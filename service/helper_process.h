// The helper process the operations API runs for this service: its handle,
// its start with the product directory current, and its shutdown when the
// service ends. The listener starts it; every worker reads the handle.
#pragma once

#include <atomic>

#include "gemxapis.h"
#include "status.h"

// The helper handle: written by the listener (start_helper) and by the
// ending path (stop_helper), read by every worker at dispatch, so it is
// atomic. 0 while no helper runs, and from the moment its shutdown begins.
extern std::atomic<gemx_api_handle_t> helper_handle;

// Makes the product directory the service's current directory for the
// rest of its life, or, when it cannot be entered, the root of the file
// system: a service that lives for days keeps no folder of its starter's in
// use (one nobody could remove, or a mount nobody could unmount, while it
// runs). Call at start, before any thread starts. Returns why the product
// directory could not be entered (the root then is), ok otherwise.
platform::Status enter_product_directory();

// Starts the helper process with the product directory current, then makes
// the previous directory current again; the trace lines go to tracer, the
// scope of the caller. A failure (the current directory cannot be read,
// the helper does not start) is traced and returned; the product directory
// may then stay current.
platform::Status start_helper(GEMXAPIS_Tracer &tracer);

// Shuts the helper down, if one was started, with the trace lines of the
// termination handler on tracer: once, whichever thread asks first (the
// termination handler's, the listener giving way); a second asking at the
// same time waits until the first is done. True for the call that shut it
// down.
bool stop_helper(GEMXAPIS_Tracer &tracer);

// Shuts the helper down, if one was started, with the trace lines of the
// termination handler on tracer, and ends the process with status without
// running static destructors (workers may still be running).
[[noreturn]] void stop_helper_and_exit(GEMXAPIS_Tracer &tracer, int status);
