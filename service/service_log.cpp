// The service's log: a line per event, appended to a bounded file.
#include "service_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "files.h"
#include "processes.h"
#include "rendezvous.h"

namespace {

const std::size_t kTextLimit = 1000;

}  // namespace

std::string utc_stamp() {
    const platform::UtcTime t = platform::utc_now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return stamp;
}

void log_event(const char *format, ...) {
    char text[kTextLimit + 1];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    for (char *c = text; *c != '\0'; ++c) {
        if (*c == '\n' || *c == '\r') *c = ' ';
    }
    char pid[32];
    std::snprintf(pid, sizeof pid, " [%d] ", platform::current_pid());
    std::string line = utc_stamp() + pid;
    line += text;
    line += '\n';
    // A line that cannot be written is lost; the event itself goes on.
    const rendezvous::ServicePlace place = rendezvous::locate_service();
    (void)platform::append_to_log(rendezvous::service_log_path(place), rendezvous::previous_service_log_path(place),
                                  line, rendezvous::kServiceLogLimit);
}
