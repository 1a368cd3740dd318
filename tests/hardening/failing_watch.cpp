// The watch of a service built to show what a start without its watch
// does: its thread cannot be started, as when the system has no room for
// another thread.
#include "watch.h"

platform::Status start_watch(const std::string &) {
    return platform::Status(platform::Errc::busy, 0, "no room for the watch's thread (the test's program)");
}
