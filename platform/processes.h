// Processes, threads and termination: one interface, one implementation
// file per OS (processes_posix.cpp, processes_win32.cpp) chosen by the build.
// Every call is safe from any thread unless it says otherwise. Nothing here
// throws; failures are reported through the results.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "access.h"
#include "files.h"
#include "status.h"

namespace platform {

// The calling process's id (_getpid / getpid).
int current_pid();

// Starts a thread running fn(arg) that nobody joins (_beginthread with the
// default stack size; POSIX: a detached pthread). On failure fn is never
// called and arg stays the caller's: invalid for a null fn; busy where
// the system says it has no room for another thread now (POSIX EAGAIN);
// otherwise the system's reason.
Status start_detached_thread(void (*fn)(void *), void *arg);

// Arranges for handler(15) to run when the termination signal arrives.
// Windows: signal(SIGTERM, handler), so the handler runs on the thread the
// signal is raised on. POSIX: SIGTERM is blocked in the calling thread and
// a dedicated thread takes it with sigwait and calls the handler there,
// outside signal context, so the handler may trace, stop the helper and
// exit. Call it from the main thread before any other thread starts, so
// every later thread inherits the blocked mask (a thread started earlier
// with SIGTERM unblocked could still take the signal with its default
// action). On POSIX the signal must be sent to the process (kill); one
// raised with raise() in a thread that blocks it stays pending there. A
// handler is meant to end the process; if it returns, POSIX
// calls it again for the next signal, while the Windows runtime has reset
// SIGTERM to its default action before calling it. A null handler is
// refused (invalid); a second call replaces the handler. POSIX: when the
// waiting thread cannot be started, the signal keeps its default action
// and the thread's failure is returned (see start_detached_thread).
Status install_termination_handler(void (*handler)(int));

// Points the standard streams of a program running in the background at
// the null device, so that it writes nothing to, and holds nothing of,
// whoever started it. Call it first thing in main, before any thread
// starts (after StartChannel::take, which keeps what it needs of the
// standard error). Windows: stdin, stdout, stderr and the standard handles go to
// NUL (what launch_hidden starts already has NUL there; a program started
// otherwise gets it now). What a Wine process inherits as its Unix stderr
// cannot be changed from inside. POSIX: nothing to do, since launch_hidden
// already started the program on /dev/null in a session of its own; a
// program started by hand keeps its terminal (and a sanitizer its
// stderr).
void detach_from_starter();

// Starts program (no arguments) hidden and detached: the caller keeps no
// handle and never waits for it. It starts in the folder that holds it, by
// its full path (a relative one taken from the caller's directory), never
// in the caller's directory, which a long-lived program would otherwise
// keep in use (Windows: nobody could delete or rename it; POSIX: its file
// system could not be unmounted). It inherits nothing of the caller's but
// the null device as its standard handles. Windows: CreateProcessA with the
// quoted path as command line, STARTF_USESHOWWINDOW/SW_HIDE,
// CREATE_NO_WINDOW, STARTF_USESTDHANDLES with the null device (under Wine
// the caller's own would be handed down otherwise, and the program's
// hidden console would hold them), which it inherits alone
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST: a list the system cannot make fails
// the launch, never a launch that inherits every inheritable handle of the
// caller), both handles closed at once. POSIX: the program runs in a new
// session, in a process group of its own, with standard input, output and
// error on /dev/null, default signal dispositions, an empty signal mask
// and no other inherited descriptors; it is not a child of the caller (the
// one short-lived intermediate process is reaped by this call, by its
// pid, so the caller's own SIGCHLD handling is left alone). The call
// returns once the program has been executed or has failed to be; a
// program that cannot be executed is a failure and leaves no process
// behind: not_found when nothing lies at its path (or the path is empty);
// access_denied when the system refuses to run it (POSIX: no execute
// permission, a directory); a file that is no program of this system:
// system; timed_out (POSIX) when its exec has not completed within 10 s (a
// file system that does not answer), and it was ended.
Status launch_hidden(const std::string &program);

// ---- the start-up channel ------------------------------------------------
//
// A program started in the background has nobody to tell why it could not
// start. launch_and_await_start gives it a channel back to its starter for
// its start-up alone: its standard error is the channel (so the system's
// loader, which reports a missing library there before the program runs,
// reaches the starter too), and an environment variable of the caller's
// choosing tells the program that it is one. The program takes the channel
// with StartChannel::take, says in lines of text why it cannot start, or
// says it is ready; the starter learns which, or that the program ended,
// and how, before it said it was ready.

// The words of a start-up channel, which its user chooses: the environment
// variable whose presence tells a program that its standard error is the
// channel (a name without "="), and the line by which the program says it
// is ready (one line of at most kStartReadyLimit bytes).
struct StartWords {
    std::string variable;
    std::string ready_line;
};
inline constexpr std::size_t kStartReadyLimit = 16;

// Whether words keep those rules.
bool valid_start_words(const StartWords &words);

// A wait of ms milliseconds in words: "10 s", "0.5 s".
std::string wait_text(unsigned ms);

// The most a starter keeps of what the program said: its first bytes.
inline constexpr std::size_t kStartSaidLimit = 4096;

// What the starter learned of a program's start-up.
struct StartOutcome {
    enum class Kind {
        ready,      // it said it is ready
        ended,      // it ended before it said so
        timed_out,  // it had neither said so nor ended when the wait was over:
                    // it was ended then, with what it had started (see
                    // launch_and_await_start)
    };
    Kind kind = Kind::timed_out;
    int pid = 0;            // the process started
    std::string said;       // the lines it wrote before it was ready or ended, the ready line left out
    std::string how_ended;  // ended: "exit status 3", "signal 11, Segmentation fault", Windows
                            // "exit code 0xC0000135, a library it needs was not found"
};

// Starts program as launch_hidden does, with these differences: its
// standard error is the start-up channel and its environment holds
// words.variable (with the text "stderr"; a variable of that name in the
// caller's environment is left out), and the call waits up to timeout_ms
// for the program to write words.ready_line on a line of its own, or to
// end. invalid, starting nothing, for words that break those rules. A
// program that has done neither when the wait is over is ended then, with
// what it has started meanwhile (POSIX: its process group; Windows: its
// job, when the system let the launch put it in one), so that nothing of a
// start that hangs is left running (timed_out). POSIX: the exec itself is
// waited for within the same time (timed_out, as a Status, when it had not
// completed).
// The Status is the launch's, as launch_hidden gives it; on success
// *outcome says what the wait found. Whatever the outcome, the caller holds
// nothing of the program afterwards, and the program, once it has closed
// its channel, nothing of the caller's: the channel's end is made for the
// program alone, so another thread's launch at the same moment never gets
// it. POSIX: the intermediate process waits (the program is its child
// until then, so its exit status is known), the channel is a socket, and
// the intermediate keeps none of the caller's descriptors but its own
// launch's. Windows: the process handle is waited on and the channel is an
// anonymous pipe, the only handle inherited besides the null device
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST, as launch_hidden), made inheritable
// only for the moment of this launch's CreateProcessA, which no other
// launch of this process shares; a missing library ends the program with
// the loader's exit code, which how_ended puts into words.
Status launch_and_await_start(const std::string &program, const StartWords &words, unsigned timeout_ms,
                              StartOutcome *outcome);

// The program's end of the start-up channel. Move-only; one object is used
// by one thread at a time.
class StartChannel {
public:
    // Takes the channel this process was started with when the environment
    // holds words.variable: the channel moves to a descriptor (Windows: a handle)
    // no child inherits, the standard error goes to the null device, and the
    // variable is removed from the environment, so the programs this one
    // starts never see either. Without the variable, or when the standard
    // error is no channel a starter could have made (a terminal, a file), an
    // empty channel, on which say() and ready() do nothing: the program was
    // started by hand. Call it first thing in main, before any thread
    // starts and before detach_from_starter.
    static StartChannel take(const StartWords &words);

    StartChannel();
    ~StartChannel();
    StartChannel(StartChannel &&) noexcept;
    StartChannel &operator=(StartChannel &&) noexcept;

    bool open() const;

    // Writes line and a line end. A line that holds a line end itself is
    // not written: it could pass for the ready line or split a word, and
    // the words' owner makes a text one line first. A starter that has
    // stopped listening costs nothing: never a signal, never a wait.
    void say(const std::string &line);

    // Says the ready line of the words it was taken with and closes the
    // channel.
    void ready();

    // Closes the channel without a word; the process then holds nothing
    // of its starter's.
    void close();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The path of the program that process pid runs, into *path (cleared on
// failure), whole whatever its length. Windows: OpenProcess(0x0410) and
// the image name the system keeps with the process
// (QueryFullProcessImageNameA); POSIX: /proc/<pid>/exe, which names the
// program with symbolic links resolved. Both name the program by the path
// it was started from also when the file there has since been removed or
// replaced (POSIX drops the " (deleted)" the kernel adds then):
// process_image_identity tells an old program from the file now at its
// path. One system call on POSIX, three on Windows.
// Failures: invalid for pid <= 0; not_found when no process has that id or
// it has ended; access_denied when the system will not show the caller
// that process (POSIX: another user's, unless the caller may trace it;
// Windows: another user's or a protected one); otherwise the system's
// reason.
Status process_image_path(int pid, std::string *path);

// What process_image tells of the program a process runs: its path, as
// process_image_path gives it, and whether the file it runs still lies at
// that path. POSIX tells the second for free (the kernel marks a program
// whose file was removed or replaced at its path since it started);
// Windows cannot, and says unknown.
struct ProcessImage {
    enum class File {
        at_path,         // the file at path is the one it runs
        gone_from_path,  // the file it runs was removed or replaced at path since it started
        unknown,         // the system does not say
    };
    std::string path;
    File file = File::unknown;
};

// process_image_path with what it learns of the file (see ProcessImage), in
// the same system calls and with the same failures.
Status process_image(int pid, ProcessImage *image);

// The identity of the program file process pid runs, also once that file
// has been removed or replaced at its path. POSIX: /proc/<pid>/exe.
// Windows: not_supported (the system keeps no way to ask it from outside).
Status process_image_identity(int pid, FileIdentity *id);

// The path process pid was started from, as its starter named it, into
// *path (cleared on failure): the program it runs, whatever has happened
// to that path since (the file renamed aside, another file put there, a
// link on the way switched). POSIX: the first word of /proc/<pid>/cmdline
// (what the starter passed as argv[0]); not_supported when that is not an
// absolute path (a program started through PATH, or from a relative
// one). Windows: process_image_path, which is already that: the system
// keeps the image's path as the process was created from it. Other
// failures as process_image_path gives them. Two system calls on POSIX.
Status process_start_path(int pid, std::string *path);

// The calling process's own start path (see process_start_path), made
// absolute against the current directory when the starter gave a relative
// one: ask at start-up, before the process changes its directory.
// POSIX: /proc/self/cmdline; Windows: own_program_path.
Status own_start_path(std::string *path);

// The path of the calling process's own program into *path (cleared on
// failure), as process_image_path reports it (POSIX: symbolic links
// resolved; Windows: GetModuleFileNameA). Failures are the system's
// reasons; none is expected.
Status own_program_path(std::string *path);

// The identity of the program file the calling process runs. POSIX: its
// running image, whatever has happened to the file at its path since.
// Windows: the file at own_program_path() when first asked, kept for the
// life of the process, so ask at start-up, before anyone can replace it.
Status own_program_identity(FileIdentity *id);

// A process the caller holds on to: its id cannot be given to another
// process while the object lives (POSIX: a pidfd; Windows: a process
// handle), so what the caller learns of it and does to it concerns that
// process alone. Move-only; one object is used by one thread at a time.
class ProcessRef {
public:
    // Holds process pid: invalid for pid <= 0; not_found when there is
    // none (or it has ended); access_denied when the system will not let
    // the caller hold it (Windows: another user's or a protected process;
    // POSIX holds any process, and terminate() is refused instead).
    static Status open(int pid, ProcessRef *out);

    ProcessRef();
    ~ProcessRef();
    ProcessRef(ProcessRef &&) noexcept;
    ProcessRef &operator=(ProcessRef &&) noexcept;

    int pid() const;

    // The path of its program, as process_image_path reports it, with its
    // reasons; not_found once it has ended.
    Status image_path(std::string *path) const;

    // Sends it the termination signal (SIGTERM): not_found once it has
    // ended, access_denied when the caller may not signal it (another
    // user's process). Windows: not_supported, since no such signal
    // reaches another process there (see request_stop).
    Status terminate() const;

    // Asks it to end the way this system asks a service to: POSIX sends
    // the termination signal (terminate()); Windows sets the named event
    // stop_event that the process listens on (request_stop(), with its
    // reasons: not_found when the process does not listen). The process
    // ends in its own time; wait_exit() tells when.
    Status ask_to_stop(const std::string &stop_event) const;

    // Waits up to timeout_ms for it to end: ok once it has, timed_out
    // while it still runs.
    Status wait_exit(unsigned timeout_ms) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// Stop requests for processes that cannot be sent the termination signal
// (Windows): a server waits on a named event only its own user can open,
// and a client of the same user sets it.
//
// Starts a thread that calls handler(15) when the event called name is set.
// Windows: a manual-reset event created with policy.security_attributes;
// every process that listens under the name shares it, so one request
// reaches them all. invalid for a null handler or null attributes;
// access_denied when an event of that name that the caller may not use
// exists already (another user's); a failure to start the thread as
// start_detached_thread gives it. POSIX: not_supported; the termination
// signal does the same there.
Status listen_for_stop_requests(const std::string &name, const AccessPolicy &policy, void (*handler)(int));

// Sets the event called name: not_found when no process listens on it,
// access_denied when the caller may not set it (another user's event).
// POSIX: not_supported.
Status request_stop(const std::string &name);

// The form of path that process_image_path reports for a program at path,
// into *comparable (cleared on failure): POSIX resolves symbolic links and
// relative parts (realpath), as the kernel does for /proc/<pid>/exe;
// Windows gives path unchanged without looking at it. invalid for an empty
// path; POSIX: not_found when a part of it is missing, access_denied when
// a folder on the way cannot be searched.
Status comparable_image_path(const std::string &path, std::string *comparable);

}  // namespace platform
