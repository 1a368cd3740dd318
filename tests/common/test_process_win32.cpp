// Starting, running and ending programs from the tests on Windows (see
// test_process.h).
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "test_common.h"
#include "test_process.h"
#include "unique_handle.h"

namespace kestrin_test {

// On this platform no termination signal can be sent and program files carry no execute mark; a
// hard kill ends a process with exit code 9, the code kill_hard and kill_process pass to
// TerminateProcess.
const int kFailureStatus = -1;
const bool kCanSendTerminationSignal = false;
const bool kProgramsHaveAnExecuteMark = false;
const int kKilledStatus = 9;

namespace {

using platform::unique_handle;
using Clock = std::chrono::steady_clock;

// One argument quoted the way the runtime's command-line parser splits it
// back: backslashes are literal except before a double quote.
std::string quote_argument(const std::string &arg) {
    // An argument with no blank, tab or quote passes as it is; an empty one still gets quotes, or
    // it would vanish from the line.
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    std::size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        // Backslashes before a quote are doubled and one more escapes the quote; elsewhere they
        // stay single. Example: x"y becomes "x\"y".
        out.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, '\\');
    out += '"';
    return out;
}

// The command line of program with args, program quoted whatever it holds.
std::vector<char> command_line(const std::string &program, const std::vector<std::string> &args) {
    // The program goes first in plain quotes, so a path with blanks stays one token.
    std::string line = "\"" + program + "\"";
    for (const std::string &a : args) line += " " + quote_argument(a);
    std::vector<char> buf(line.begin(), line.end());
    // CreateProcessA takes the command line as a writable, null-terminated buffer, hence a vector
    // and not the string itself.
    buf.push_back('\0');
    return buf;
}

// An inheritable handle for a child's standard stream.
unique_handle inheritable_file(const std::string &path, bool write) {
    // bInheritHandle TRUE lets the child receive the handle as a standard stream; output files are
    // truncated or made anew, and the input must already exist.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    return unique_handle(
        CreateFileA(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                    write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Creates the process; its handle (the thread's is closed) and id, or an
// invalid handle. With streams, the three handles become its standard
// input, output and error and are inherited.
unique_handle create(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                     const HANDLE *streams, DWORD flags, DWORD *pid) {
    std::vector<char> line = command_line(program, args);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    if (streams != nullptr) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = streams[0];
        si.hStdOutput = streams[1];
        si.hStdError = streams[2];
    }
    PROCESS_INFORMATION pi{};
    // Handles are inherited only when streams are given; an empty cwd leaves the child in the
    // caller's directory.
    if (!CreateProcessA(program.c_str(), line.data(), nullptr, nullptr, streams != nullptr ? TRUE : FALSE, flags,
                        nullptr, cwd.empty() ? nullptr : cwd.c_str(), &si, &pi))
        return unique_handle();
    // Wrapping the thread handle closes it on return; only the process handle is kept.
    const unique_handle thread(pi.hThread);
    *pid = pi.dwProcessId;
    return unique_handle(pi.hProcess);
}

class Win32Process final : public Process {
public:
    // in and out may be empty handles, as from start_process and run_program; write_line then
    // returns false at once, and read_line returns only lines already buffered.
    Win32Process(unique_handle process, DWORD pid, unique_handle in, unique_handle out)
        : process_(std::move(process)), pid_(pid), in_(std::move(in)), out_(std::move(out)) {}
    // The pipes are closed first, so a child reading its input sees end of file; then a child
    // still running is killed and waited for, so it never outlives this object.
    ~Win32Process() override {
        in_.reset();
        out_.reset();
        kill_hard();
    }
    int pid() const override { return static_cast<int>(pid_); }

    bool wait_exit(int timeout_ms, int *status) override {
        // A negative timeout waits without limit.
        const DWORD limit = timeout_ms < 0 ? INFINITE : static_cast<DWORD>(timeout_ms);
        // A timeout or a failed wait leaves *status untouched and returns false.
        if (WaitForSingleObject(process_.get(), limit) != WAIT_OBJECT_0) return false;
        DWORD code = 0;
        *status = GetExitCodeProcess(process_.get(), &code) ? static_cast<int>(code) : -1;
        return true;
    }

    // No signal can be sent on Windows, matching kCanSendTerminationSignal.
    bool terminate_signal() override { return false; }

    void kill_hard() override {
        // Returns at once for a process already ended; otherwise it terminates it with code 9 and
        // waits, so the exit code is settled when this returns.
        if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return;
        TerminateProcess(process_.get(), 9);
        WaitForSingleObject(process_.get(), INFINITE);
    }

    // Anonymous pipes cannot be waited on, so a limited read polls for
    // bytes before it reads them.
    bool read_line(std::string *line, int timeout_ms) override {
        // A negative timeout is clamped to 0 here, but that deadline is used only by the peeking
        // branch, which a negative timeout skips.
        const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeout_ms, 0));
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::size_t length = end;
                // A "\r\n" ending is stripped as well as "\n"; bytes after the newline stay in
                // buffer_ for the next call.
                if (length > 0 && buffer_[length - 1] == '\r') --length;
                *line = buffer_.substr(0, length);
                buffer_.erase(0, end + 1);
                return true;
            }
            // Without an output pipe, only lines already buffered can be returned.
            if (!out_) return false;
            // With a negative timeout there is no peeking: ReadFile blocks until bytes arrive or
            // the pipe ends.
            if (timeout_ms >= 0) {
                DWORD available = 0;
                // A failed peek, as on a broken pipe, ends the read with false.
                if (!PeekNamedPipe(out_.get(), nullptr, 0, nullptr, &available, nullptr)) return false;
                if (available == 0) {
                    if (Clock::now() >= deadline) return false;
                    // Polls every 5 ms until the deadline; a zero timeout peeks once and gives up.
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                    continue;
                }
            }
            char chunk[512];
            DWORD got = 0;
            // A failed or empty read means the output has ended; a partial line left in buffer_ is
            // not returned.
            if (!ReadFile(out_.get(), chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
            buffer_.append(chunk, got);
        }
    }

    bool write_line(const std::string &line) override {
        const std::string bytes = line + "\n";
        std::size_t done = 0;
        // WriteFile may take fewer bytes than offered, so the loop resumes from done; with no
        // input handle the loop never runs and the result is false.
        while (in_ && done < bytes.size()) {
            DWORD written = 0;
            if (!WriteFile(in_.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                           nullptr) ||
                written == 0)
                return false;
            done += written;
        }
        return done == bytes.size();
    }

    // Closing the test's end lets the child read end of file.
    void close_input() override { in_.reset(); }

private:
    unique_handle process_;
    DWORD pid_;
    unique_handle in_;
    unique_handle out_;
    std::string buffer_;
};

// A pipe whose child end alone is inheritable; both invalid on failure.
struct Pipe {
    // child_reads: the child reads from it (its standard input).
    explicit Pipe(bool child_reads) {
        // The pipe is made with both ends non-inheritable, then only the child's end is marked
        // inheritable, so the child does not also hold the test's end.
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
        HANDLE r = nullptr;
        HANDLE w = nullptr;
        if (!CreatePipe(&r, &w, &sa, 0)) return;
        unique_handle read_end(r);
        unique_handle write_end(w);
        // child_reads picks the child's end: the read end for its standard input, the write end
        // for its output.
        child_end = child_reads ? std::move(read_end) : std::move(write_end);
        test_end = child_reads ? std::move(write_end) : std::move(read_end);
        SetHandleInformation(child_end.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    bool ok() const { return child_end.valid(); }
    unique_handle child_end;
    unique_handle test_end;
};

}  // namespace

std::unique_ptr<Process> start_process(const std::string &program, const std::vector<std::string> &args,
                                       const std::string &cwd) {
    DWORD pid = 0;
    // CREATE_NO_WINDOW keeps a console program from opening a window; with no streams nothing is
    // inherited.
    unique_handle process = create(program, args, cwd, nullptr, CREATE_NO_WINDOW, &pid);
    if (!process) return nullptr;
    return std::make_unique<Win32Process>(std::move(process), pid, unique_handle(), unique_handle());
}

std::unique_ptr<Process> start_piped_process(const std::string &program, const std::vector<std::string> &args,
                                             const std::string &cwd) {
    Pipe in(true);
    Pipe out(false);
    // If either pipe fails there is no process; the Pipe destructors close whatever was made.
    if (!in.ok() || !out.ok()) return nullptr;
    // Standard error is the test's own and is not captured.
    const HANDLE streams[3] = {in.child_end.get(), out.child_end.get(), GetStdHandle(STD_ERROR_HANDLE)};
    DWORD pid = 0;
    unique_handle process = create(program, args, cwd, streams, CREATE_NO_WINDOW, &pid);
    if (!process) return nullptr;
    // The child's ends close when in and out leave scope after CreateProcess gave the child its
    // copies, so each side sees end of file when the other closes.
    return std::make_unique<Win32Process>(std::move(process), pid, std::move(in.test_end), std::move(out.test_end));
}

RunResult run_program(const std::string &program, const std::vector<std::string> &args, const std::string &cwd,
                      int timeout_ms) {
    RunResult result;
    // Output and error go to files in a temporary directory, so a child that writes a lot never
    // blocks on a full pipe while the test waits for it.
    const TempDir capture("run");
    const std::string out_path = capture.file("out");
    const std::string err_path = capture.file("err");
    {
        const unique_handle out = inheritable_file(out_path, true);
        const unique_handle err = inheritable_file(err_path, true);
        // With NUL as input, a child's reads see end of file at once.
        const unique_handle in = inheritable_file("NUL", false);
        if (!out || !err || !in) return result;
        const HANDLE streams[3] = {in.get(), out.get(), err.get()};
        DWORD pid = 0;
        unique_handle process = create(program, args, cwd, streams, 0, &pid);
        if (!process) return result;
        result.started = true;
        result.pid = static_cast<int>(pid);
        // The object has no pipes; it is used to wait and to end the child when the block ends.
        Win32Process child(std::move(process), pid, unique_handle(), unique_handle());
        int status = 0;
        // finished stays false on timeout; out and err still hold whatever the child wrote before
        // it was killed.
        if (child.wait_exit(timeout_ms, &status)) {
            result.finished = true;
            result.exit_code = status;
        }
        // A child still running is killed as it goes.
    }
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    return result;
}

int current_pid() { return static_cast<int>(GetCurrentProcessId()); }

bool kill_process(int pid) {
    const unique_handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    // Exit code 9, as in kill_hard, but nothing waits, so the process may still be running when
    // this returns.
    return process && TerminateProcess(process.get(), 9);
}

bool stop_process(int pid) {
    if (pid <= 0) return false;
    const unique_handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    // An id that cannot be opened counts as stopped only if it is no longer running.
    if (!process) return !process_running(pid);
    TerminateProcess(process.get(), 15);
    // Terminates with exit code 15, then waits up to 20 seconds; true only if the process has
    // ended by then.
    return WaitForSingleObject(process.get(), 20000) == WAIT_OBJECT_0;
}

}  // namespace kestrin_test
