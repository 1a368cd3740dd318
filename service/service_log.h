// The service's own log: one line for each event a user may later ask
// about (the service started or ended, its helper restarted, a call that
// failed and why), always written, apart from the opt-in traces. It lives
// in the private folder (service_log_path), readable by the user alone,
// and stays bounded (kServiceLogLimit, one previous file kept).
//
// Writing it never blocks and never fails a call: a full disk, a removed
// folder or a file of another kind in its place loses the line, nothing
// else. Lines never hold argument text beyond an operation's name and a
// failing pathname. Safe from any thread.
#pragma once

#include <string>

// The time now as the log's lines give it: "YYYY-MM-DDTHH:MM:SSZ", UTC.
std::string utc_stamp();

// Appends one line: "<UTC date>T<UTC time>Z [<pid>] <text>", the text made
// from format as printf makes it (cut at 1000 bytes; line ends in it become
// blanks, so one event stays one line).
void log_event(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
