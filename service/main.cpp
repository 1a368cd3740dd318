// gemx_pkl_service: the per-user launcher service. It takes no arguments
// and reads no settings.
#include "listener.h"
#include "processes.h"
#include "rendezvous.h"

int main() {
    // The start-up channel first: taking it moves the standard error off
    // it, before anything else can write there or a child inherit it.
    platform::StartChannel starter = rendezvous::take_start_channel();
    // A service in the background writes nothing anywhere but its trace,
    // and holds nothing of the call that started it: a caller capturing
    // that call's output gets its end when the call ends.
    platform::detach_from_starter();
    return service_main(starter);
}
