// bridge_probe: runs the bridge's discovery and launch code inside whatever
// product tree it is copied into (the product directory comes from where
// libveyraks lies), and doubles as a stand-in service program.
//
//   bridge_probe                  stand-in service: writes its pid to the
//                                 pid file in the user's temporary directory,
//                                 says on its start-up channel that it
//                                 serves, and stays alive until killed (at
//                                 most 300 s). KESTRIN_STAND_IN=fail makes it
//                                 say why it cannot start and end with 1,
//                                 KESTRIN_STAND_IN=quiet end with 3 at once
//   bridge_probe check            check=<gemx_ser_proc_check>
//   bridge_probe init [kind]      init=<init_gemx_service(kind)>, kind=<stored
//                                 kind>, handles_before/after=<open handles
//                                 before the call and after it, its trace log
//                                 closed>, children=<children not reaped
//                                 afterwards>, failure=<the reason it gave>
//   bridge_probe exe              exe=<service_exe_path>
//   bridge_probe invoke [--no-pause] op args
//                                 result=<invoke_gemx_ui(0, op, args)>,
//                                 failure=<gemx_ui_last_failure>; with
//                                 --no-pause the waits for the pipe take no
//                                 pauses
//
// Every mode closes the bridge trace log before it ends, so the test can
// read the log whole.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "bridge_internal.h"
#include "bridge_test_util.h"
#include "files.h"
#include "gemx_protocol.h"
#include "gemxbridge_tracer.h"
#include "processes.h"
#include "service_control.h"
#include "service_records.h"
#include "service_verdict.h"
#include "veyraks.h"

namespace {

bool no_pause(unsigned int, const std::function<bool()> &) { return false; }

// Writes the pid file the way the service does, says so on its start-up
// channel, then waits; or fails its start-up as KESTRIN_STAND_IN says.
int stand_in_service() {
    platform::StartChannel starter = rendezvous::take_start_channel();
    std::string how;
    platform::get_environment("KESTRIN_STAND_IN", &how);
    if (how == "quiet") return 3;
    if (how == "fail") {
        rendezvous::report_start_failed(starter, "the stand-in was told to fail");
        return 1;
    }
    const platform::Status written =
        rendezvous::replace_pid_file(rendezvous::locate_service(), platform::current_pid());
    if (!written.ok()) {
        rendezvous::report_start_failed(starter, written.message());
        return 1;
    }
    rendezvous::report_serving(starter);
    for (int i = 0; i < 3000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) return stand_in_service();
    std::string mode = argv[1];
    int status = 0;
    if (mode == "check") {
        std::printf("check=%d\n", gemx_ser_proc_check() ? 1 : 0);
    } else if (mode == "init") {
        int kind = argc > 2 ? std::atoi(argv[2]) : 0;
        int before = bridge_test::open_handle_count();
        Call call = Call::here();
        const bool found = init_gemx_service(kind, &call);
        const std::string &failure = call.failure;
        // The log opened by the first scope is the one handle that may stay.
        GEMXBRIDGE_Tracer::close_file();
        int after = bridge_test::open_handle_count();
        std::printf("init=%d\nkind=%d\nhandles_before=%d\nhandles_after=%d\nchildren=%d\nfailure=%s\n", found ? 1 : 0,
                    current_client_kind(), before, after, bridge_test::unreaped_child_count(), failure.c_str());
    } else if (mode == "exe") {
        std::printf("exe=%s\n", rendezvous::service_exe_path().c_str());
    } else if (mode == "invoke") {
        int i = 2;
        if (i < argc && std::strcmp(argv[i], "--no-pause") == 0) {
            set_pause_function(no_pause);
            ++i;
        }
        int op = i < argc ? std::atoi(argv[i++]) : 0;
        const char *args = i < argc ? argv[i] : "";
        const int result = invoke_gemx_ui(0, op, args);
        char failure[256];
        gemx_ui_last_failure(failure, sizeof failure);
        std::printf("result=%d\nfailure=%s\n", result, failure);
    } else {
        std::fprintf(stderr, "bridge_probe: unknown mode %s\n", mode.c_str());
        status = 2;
    }
    GEMXBRIDGE_Tracer::close_file();
    std::fflush(stdout);
    return status;
}
