// The library's own lines in the service's trace log (the one that
// GEMXAPIS_Tracer writes, tracer.cpp): single messages outside any scope,
// for events of the library itself such as the helper's end and restart.
#pragma once

#include <string>

namespace gemxapis {

// Writes "component::module::function::message" as one line when the trace
// is on (see GEMXAPIS_Tracer); nothing otherwise. Safe from any thread.
void trace_message(const char *component, const char *module, const char *function, const std::string &message);

}  // namespace gemxapis
