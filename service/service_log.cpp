// The service's log: a line per event, appended to a bounded file.
#include "service_log.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "files.h"
#include "log_file.h"
#include "log_text.h"
#include "processes.h"
#include "service_place.h"

namespace {

const std::size_t kTextLimit = 1000;

}  // namespace

void log_event(const char *format, ...) {
    // The text as printf makes it, up to a byte past the limit: enough to
    // cut it at the limit between characters.
    char buffer[kTextLimit + 8];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n < 0) return;
    std::string text(buffer, std::min(static_cast<std::size_t>(n), sizeof buffer - 1));
    // Cut at a character's start, then escaped: the line is one event, in
    // UTF-8, with nothing that acts on a terminal.
    text.resize(rendezvous::utf8_cut(text, kTextLimit));
    char pid[32];
    std::snprintf(pid, sizeof pid, " [%d] ", platform::current_pid());
    const std::string head = rendezvous::log_stamp_now() + pid;
    const rendezvous::ServicePlace place = rendezvous::locate_service();
    const std::string log = rendezvous::service_log_path(place);
    const std::string previous = rendezvous::previous_service_log_path(place);
    platform::LogAppend what;
    // A line that cannot be written is lost; the event itself goes on.
    if (!platform::append_to_log(log, previous, head + rendezvous::escape_log_text(text) + "\n",
                                 rendezvous::kServiceLogLimit, &what)
             .ok()) {
        return;
    }
    if (what.emptied_in_place) {
        // Said in the log itself, right after the line that found it full,
        // each time it happens.
        // A directory in the way is said as what lies where; any other
        // refusal with the system's reason.
        const platform::Status &why = what.previous_refused;
        const std::string note = "the log cannot be rotated (" +
                                 (why.code() == platform::Errc::not_regular ? why.detail() : why.message()) +
                                 "): it was emptied in place, and its earlier lines are gone";
        (void)platform::append_to_log(log, previous, head + rendezvous::escape_log_text(note) + "\n",
                                      rendezvous::kServiceLogLimit);
    }
}
