// bridge_trace_probe: the second process of the bridge trace tests. It
// traces through the bridge's tracer into the folder the test names in
// KESTRIN_GEMXBRIDGE_TRACE_DIR.
//
//   bridge_trace_probe scope    one scope, "gemxbridge::child::scope", with
//                               the message "child says 100%", then ends
//                               normally with status 0
//   bridge_trace_probe abrupt   two nested scopes and a message in the inner
//                               one, then ends at once with status 3,
//                               without leaving a scope, closing or flushing
//                               a stream
//
// Any other mode: a line on standard error and status 2.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gemxbridge_tracer.h"

namespace {

// Writes the three lines a test looks for when another process holds, or
// no longer holds, the log of the same name.
int one_scope() {
    GEMXBRIDGE_Tracer scope("gemxbridge", "child", "scope");
    scope.writeTrace("child says 100%%");
    return 0;
}

// Writes a message inside two scopes and ends the process there, so only
// what writeTrace itself put in the file can be found in it afterwards.
[[noreturn]] void end_abruptly() {
    GEMXBRIDGE_Tracer outer("gemxbridge", "gemxbridge", "invoke_gemx_ui");
    GEMXBRIDGE_Tracer inner("gemxbridge", "com_utils", "send_data_win32");
    inner.writeTrace("Unable to obtain pipe %s", "x");
    std::_Exit(3);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "scope") return one_scope();
    if (mode == "abrupt") end_abruptly();
    std::fprintf(stderr, "bridge_trace_probe: unknown mode \"%s\" (scope or abrupt)\n", mode.c_str());
    return 2;
}
