// The bridge's trace log: one plain-text file per process, written only when
// KESTRIN_GEMXBRIDGE_TRACE_DIR names a directory when the process's first
// trace scope is made.
//
// Every traced operation makes a GEMXBRIDGE_Tracer on entry. The scope
// writes "component::module::function::Entering" when it is made, message
// lines on request, and "...::Exiting" when it goes out of scope. The log
// is named <dir>/gemxbridge_log_d<HHMMSS>.txt after the UTC time of the
// first scope, opened for appending and not shared: a second process whose
// log name coincides runs untraced. close_file ends tracing for the rest of
// the process, so in a process that calls the bridge several times only the
// first call is traced.
//
// Threads: the state is process-wide and guarded by a lock. The log belongs
// to the thread of the process's first scope: the first call is traced,
// as in a process that calls one at a time, and the scopes of calls that
// other threads run meanwhile write nothing; close_file from another
// thread leaves it open. Once tracing is off for good (no folder named, or
// the log closed), a scope costs one atomic load and takes no lock.
#pragma once

#include <cstdio>

class GEMXBRIDGE_Tracer {
public:
    GEMXBRIDGE_Tracer(const char *component, const char *module, const char *function);
    ~GEMXBRIDGE_Tracer();
    GEMXBRIDGE_Tracer(const GEMXBRIDGE_Tracer &) = delete;
    GEMXBRIDGE_Tracer &operator=(const GEMXBRIDGE_Tracer &) = delete;

    // Writes one message line, printf-style, and flushes the log. The text
    // is formatted once into a buffer of its own and written as it is, so a
    // "%" in an argument reaches the file unchanged.
    void writeTrace(const char *format, ...)
#if defined(__GNUC__)
        __attribute__((format(printf, 2, 3)))
#endif
        ;

    // Closes the log if it is open; tracing stays off for the rest of the
    // process.
    static void close_file();

    // Puts the process-wide state back to "not read yet", closing the log.
    // For tests, which need several first uses in one process.
    static void reset_for_testing();

private:
    // Writes one line of this scope to the log when this thread's call is
    // the one traced.
    void write_line(const char *text) const;

    const char *component;
    const char *module;
    const char *function;
};
