// A bounded log file that many writers append to at once: threads of one
// process and other processes alike, each with a line at a time.
//
// The log lies in a folder someone else may put anything in, so it is
// opened as untrusted: never through a link, never waiting on a FIFO, and
// only a regular file is written, created owner-only (POSIX 0600).
//
// Rotation: when a line would take the log past its limit, the log is
// moved to the previous file (which it replaces) and a new one is begun,
// so at most two files of at most the limit remain (a single line longer
// than the limit still goes into an empty log). Each append holds the log
// alone for its look at the size and its write, or its rotation (POSIX:
// flock; Windows: a byte-range lock far past any data, so readers are
// never in its way), and it only moves the file when the path still names
// the file it locked. So exactly one writer rotates a full log however
// many find it full, no line goes into a file after it has been moved, and
// the previous file is always the whole log that filled up.
//
// Far from its limit (room for the line and log_slack(limit) more bytes),
// the file an append opened cannot be a log that was moved, since a moved
// log was full: the append writes without asking the path which file it
// names. On POSIX it also takes no lock there (one open, one look at the
// size, one write, which O_APPEND makes atomic): the bound could then
// only be passed by more than the slack (a sixteenth of the limit) of
// lines written between one writer's look and its write. Windows keeps
// the lock for every line: Wine appends by a look at the file's end and a
// write there, which two writers at once would both use.
//
// When the previous file's place cannot take the log (a directory lies
// there, or Windows refuses the move for longer than a second), the log is
// emptied where it lies instead: the bound holds and new lines are kept;
// only the oldest lines go. The caller learns so and can say it.
//
// Waiting: a lock is held only for a write or a rename, so it is waited
// for (in steps of a millisecond) up to kLogLockWaitMs; a holder that does
// not let go by then (a stopped process) is written past without the
// lock. Safe from any thread.
#pragma once

#include <cstddef>
#include <string>

#include "status.h"

namespace platform {

// How long an append waits for the log's lock before it writes without it.
inline constexpr int kLogLockWaitMs = 1000;

// The room an append must find past its line to write without the lock.
inline constexpr std::size_t log_slack(std::size_t limit) { return limit / 16; }

// What an append did besides writing its line.
struct LogAppend {
    bool rotated = false;           // the full log became the previous file
    bool emptied_in_place = false;  // the previous file's place refused it: the log was emptied where it lies
    Status previous_refused;        // with emptied_in_place: why the move failed
};

// Appends line to the log at path, keeping it within limit as above, and
// says in *what (null: not wanted) whether it rotated. not_regular
// (nothing written) for anything but a regular file at path; otherwise the
// OS's reason (not_found when the folder has gone, too_large or system for
// a full disk). The line goes in one write at the file's end, so lines of
// concurrent writers never interleave.
Status append_to_log(const std::string &path, const std::string &previous, const std::string &line, std::size_t limit,
                     LogAppend *what = nullptr);

}  // namespace platform
