// The two clients the load driver measures: the bridge, loaded from the
// product tree as the gemx client loads it, and the floor's request of the
// same size.
#pragma once

#include <string>

#include "dynlib.h"
#include "gemxbridge.h"

namespace bench {

using InvokeFunction = gemx_invoke_ui_fn;

// The bridge, loaded as the gemx client loads it.
struct Bridge {
    platform::DynamicLibrary library;
    InvokeFunction invoke = nullptr;
    // Null for a bridge built before the export.
    gemx_ui_last_failure_fn last_failure = nullptr;
};

// Why the calling thread's last call failed, as far as the bridge knows
// it itself; empty when it does not (the service's answer, an older
// bridge).
std::string last_failure(const Bridge &b);

// Loads the bridge next to this program; false (and a line on standard
// error) when it cannot be loaded.
bool load_bridge(Bridge *b);

// A request of the size the bridge sends for operation 0 from here, so the
// floor moves the same bytes.
std::string floor_request();

// This program's own path, for starting it again as a child.
std::string self_program();

// s in double quotes, for a command line.
std::string shell_quoted(const std::string &s);

}  // namespace bench
