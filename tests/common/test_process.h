// Processes in the tests: programs started as children of the test (to be
// waited for, signalled, killed, or talked to over their standard input
// and output), programs run to their end with their output collected, and
// a look at other processes from outside. One implementation per OS for
// starting (test_process_*.cpp) and for looking (test_process_query_*.cpp),
// chosen by the build.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kestrin_test {

// ---- what differs between the systems ---------------------------------------

// The exit status of a program that ended with -1: 255 on POSIX, -1 on
// Windows (the exit code 0xFFFFFFFF read as a signed integer).
extern const int kFailureStatus;

// True where the termination signal can be sent to another process
// (POSIX); Windows has no way to raise SIGTERM in another process.
extern const bool kCanSendTerminationSignal;

// True where a file must be marked executable to be run as a program
// (POSIX: its execute permission), so an unmarked one is refused as access
// denied; Windows has no such mark and judges the file by its contents.
extern const bool kProgramsHaveAnExecuteMark;

// The status wait_exit gives for a child ended by kill_hard or
// kill_process: -9 on POSIX (SIGKILL), 9 on Windows (the exit status
// TerminateProcess is given).
extern const int kKilledStatus;

// ---- children of the test -----------------------------------------------------

// A started program. The destructor closes its standard input and output
// (when they were connected to the test), kills it if it still runs and
// waits for it, so no test leaves a child behind.
class Process {
public:
    virtual ~Process() = default;
    virtual int pid() const = 0;
    // Waits up to timeout_ms (a negative value: without limit) for it to
    // end; true with its exit status in *status (on POSIX -<signal> when a
    // signal ended it), false while it still runs.
    virtual bool wait_exit(int timeout_ms, int *status) = 0;
    // Sends the termination signal (SIGTERM). False where that cannot be
    // done from outside (Windows), or when it has been waited for.
    virtual bool terminate_signal() = 0;
    // Ends it at once (SIGKILL; Windows: TerminateProcess with exit status
    // 9) and waits for it.
    virtual void kill_hard() = 0;

    // Only for programs started with start_piped_process:
    // The next line of its standard output without the line end ("\n", and
    // on Windows "\r\n"); false at the end of its output, or when no whole
    // line came within timeout_ms (a negative value: without limit).
    virtual bool read_line(std::string *line, int timeout_ms = -1) = 0;
    // Writes line and a "\n" to its standard input; false when it cannot.
    virtual bool write_line(const std::string &line) = 0;
    // Closes its standard input, so it reads the end of it.
    virtual void close_input() = 0;
};

// Starts program with args (and cwd as its current directory when not
// empty) with this process's environment and standard streams. On POSIX it
// starts with no signal blocked and the termination signal and SIGPIPE at
// their defaults, whatever the test has done with them. Null when it
// cannot be started.
std::unique_ptr<Process> start_process(const std::string &program, const std::vector<std::string> &args = {},
                                       const std::string &cwd = std::string());

// The same, with the program's standard input and output connected to the
// test (read_line, write_line, close_input); its standard error stays the
// test's.
std::unique_ptr<Process> start_piped_process(const std::string &program, const std::vector<std::string> &args = {},
                                             const std::string &cwd = std::string());

// The outcome of running a program to its end.
struct RunResult {
    bool started = false;   // the program was created
    bool finished = false;  // it ended within the time-out (else it was killed)
    int pid = 0;            // its process id
    int exit_code = -1;     // its exit status (-1 when it did not end normally)
    std::string out;        // everything it wrote to standard output
    std::string err;        // everything it wrote to standard error
};

// Runs program with args (and cwd as its current directory when not empty)
// with standard input empty, waits for it to end and collects its output.
// A program still running after timeout_ms is killed: a guard against
// hangs, not a timing goal.
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &cwd = std::string(), int timeout_ms = 180000);

// ---- other processes ------------------------------------------------------------

// The calling process's id.
int current_pid();

// True while process pid exists and has not ended (a zombie has ended).
bool process_running(int pid);

// Kills process pid at once from outside, as a user or the system would:
// SIGKILL (POSIX), TerminateProcess with exit status 9 (Windows). False
// when it could not be done.
bool kill_process(int pid);

// Ends process pid (POSIX: SIGTERM, then SIGKILL if it is still there after
// 10 seconds; Windows: TerminateProcess with exit status 15) and waits,
// bounded, until it has gone. True when it is gone.
bool stop_process(int pid);

// The ids of the running processes whose parent is parent_pid and whose
// program file is called name (without folder; on Windows compared without
// regard to case, ".exe" included).
std::vector<int> child_processes(int parent_pid, const std::string &name);

// The children of parent_pid that have ended but were not reaped
// (zombies). Always empty on Windows, which has none.
std::vector<int> unreaped_children(int parent_pid);

// The number of child processes that the calling process still owes a
// wait (POSIX: its children, running or ended but not reaped). Windows ties
// no process to the one that created it once the creator has closed its
// handles, so there it is always 0.
int unreaped_child_count();

// The current directory of process pid into *dir: POSIX /proc/<pid>/cwd.
// False where another process's directory cannot be read (Windows keeps it
// in the process's own memory) or the process has gone.
bool process_cwd(int pid, std::string *dir);

// The ids of running processes whose program file lies under dir.
std::vector<int> processes_running_from(const std::string &dir);

// The number of open descriptors (POSIX) or handles (Windows) of the
// calling process.
int open_handle_count();

}  // namespace kestrin_test
