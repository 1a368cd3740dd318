// The service's own log: one line for each event a user may later ask
// about (the service started or ended, its helper restarted, a call that
// failed and why), always written, apart from the opt-in traces. It lives
// in the private folder (service_log_path), readable by the user alone,
// and stays bounded (kServiceLogLimit, one previous file kept).
//
// Writing it never fails a call, and waits for nothing but another
// writer's line or rotation (at most platform::kLogLockWaitMs): a full
// disk, a removed folder or a file of another kind in its place loses the
// line, nothing else. What a line may quote of a call is the log's one rule
// (log_text.h). Safe from any thread, and from two services at once.
#pragma once

#include <string>

// Appends one line: "<UTC date>T<UTC time>Z [<pid>] <text>", the text made
// from format as printf makes it, cut at 1000 bytes (at a character's
// start) and escaped by the log's rule (log_text.h), so one event stays one
// line and nothing in it acts on a terminal. When the log could not be
// rotated and was emptied in place instead, a second line says so.
void log_event(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
