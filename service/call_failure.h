// Why the call served on the calling thread answered 1. Each place that
// finds a failure notes it where it finds it, in words a user can act on,
// and the worker puts one line in the service's log once the answer is
// known. Each connection is served on a thread of its own, so the record
// is the thread's and concurrent calls never mix theirs.
//
// Notes hold no argument text beyond the operation's name, the one
// pathname or object selector that failed, and the one word a parser
// quotes in its message (the log's rule: log_text.h).
//
// A call that succeeds touches nothing here: the first touch of a thread's
// record makes the runtime set the thread up for its thread-local objects,
// which on Windows costs more requests to the system than the call's own
// exchange. So the record is only written where a failure is found, and
// it is emptied when it has been logged or dropped.
#pragma once

#include <string>

// Empties this thread's record without logging it (a failed connection
// that made no call).
void forget_call_record();

// The operation the call asks for, by its protocol name.
void note_call_operation(const char *name);

// Why the call fails, printf-style. The first note of a call is kept: it
// is the nearest to the cause, and the places that see the failure pass
// by later only report it on.
void note_call_failure(const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// A pathname as a note quotes it: whole up to 200 bytes; a longer one by
// its first and last 96 bytes around "...", so the reason after it stays
// on its line.
std::string shown_path(const char *pathname);

// Notes a failure of the operations API: its result and the library's
// words for it, and the pathname it was given when it was given one.
void note_api_failure(int result, const char *pathname = nullptr);

// Notes a failure of the operations API for an operand that the syntax
// took as an object selector (history's type options and -vob): the
// selector is quoted as the caller gave it, not as the pathname the
// service made of it.
void note_selector_failure(int result, const char *selector);

// Notes a parse that refused the argument string: the parsers' messages on
// this thread, or the parser's result when it printed none.
void note_parse_failure(int result);

// Puts "caller <pid>: <operation> failed: <reason>" in the service's log,
// from this thread's record, and empties the record. caller is the process
// id of the connection's client (0 when it cannot be told: "caller
// unknown"), by which a client finds the line of its own call.
void log_call_failure(int caller);

// From now on the parsers' messages, which a windowless service has nobody
// to show, are kept for the thread that parses. Called once at start-up.
void keep_parser_messages();
