// gemx_pkl_service: the per-user launcher service. It takes no arguments
// and reads no settings.
#include "helper_process.h"
#include "listener.h"
#include "processes.h"
#include "service_control.h"
#include "service_state.h"

int main() {
    // The start-up channel first: taking it moves the standard error off
    // it, before anything else can write there or a child inherit it.
    platform::StartChannel starter = rendezvous::take_start_channel();
    // The path it was started from is read now, while a relative one still
    // leads from the directory it was started in.
    (void)own_program();
    // A service in the background writes nothing anywhere but its trace,
    // and holds nothing of the call that started it: a caller capturing
    // that call's output gets its end when the call ends. Nor does it keep
    // its starter's directory: it runs from its product directory (one
    // that cannot be entered is said in the log once start-up writes it;
    // pathname resolution never used the process's directory).
    platform::detach_from_starter();
    const platform::Status directory = enter_product_directory();
    return service_main(starter, directory);
}
