// gemx log: the newest lines of the service's log, read from the ends of
// its files (a log of any size, even one made larger than the service
// would), and printed so that no byte of the files can act on the
// terminal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace gemx {

// The count a "-n" word gives: a plain decimal number (digits only, no
// sign, no blank, not past what a size holds). False for anything else.
bool parse_line_count(const char *word, std::size_t *count);

// The last count lines of text, each without its line end; a last line
// without one counts. When from_middle, text is the end of a larger file
// and its first line (which may be cut) is left out. A NUL or any other
// byte is part of its line: only a line feed ends one.
std::vector<std::string> last_lines(const std::string &text, std::size_t count, bool from_middle);

// The last count lines of the log file at path, the file before the last
// rotation (previous) giving the older ones when the log has fewer. Read
// as untrusted input: never through a link, never waiting on a FIFO, and
// only as much of each file's end as the lines need. Empty *lines and ok
// when neither file is there; a failure to read the log (not its absence)
// is returned.
struct LogRead {
    std::vector<std::string> lines;
    bool found = false;  // the log, or the previous file, is there
};
bool read_last_lines(const std::string &path, const std::string &previous, std::size_t count, LogRead *read,
                     std::string *error);

// A line of a file the service writes, made safe to print: escaped by the
// log's rule, so text put there by hand acts no more than the service's.
std::string printable(const std::string &line);

// How many of the log's last lines a failed call's line is looked for in.
inline constexpr std::size_t kCallLineSearch = 2000;

// The line the service logged for the failed call of process caller:
// "<stamp> [<service pid>] caller <caller>: <operation> failed: <reason>",
// the newest stamped at since or later (since: "YYYY-MM-DDTHH:MM:SSZ",
// the moment before the call, so that a line of an earlier process that
// had the same id is never taken), among the last kCallLineSearch lines of
// the log and the file before its last rotation. True with its reason, as
// the log holds it, in *reason.
bool find_call_failure(const std::string &path, const std::string &previous, int caller, const std::string &since,
                       std::string *reason);

// The reason out of one log line of a failed call of caller stamped at since
// or later (see find_call_failure); false for any other line.
bool call_failure_of(const std::string &line, int caller, const std::string &since, std::string *reason);

}  // namespace gemx
