// The tests' OS services on Windows.
#include <windows.h>

#include <cstdlib>

#include "test_os.h"
#include "unique_handle.h"

namespace gemxapis_test {

const char kProgramSuffix[] = ".exe";
// The 9 here is the exit code that kill_hard and kill_process below pass to TerminateProcess.
const char kKilledEnd[] = "ended with exit status 9";

int current_pid() { return static_cast<int>(GetCurrentProcessId()); }

using platform::unique_handle;

namespace {

// Owns the child's process handle, the parent's write end of the child's input pipe and read end
// of its output pipe, plus the bytes read past the last returned line.
class Win32Child final : public Child {
public:
    Win32Child(unique_handle process, DWORD pid, unique_handle in, unique_handle out)
        : process_(std::move(process)), pid_(pid), in_(std::move(in)), out_(std::move(out)) {}
    // Both pipes are closed before kill_hard, which waits without limit, so destroying a child
    // blocks until its process has ended.
    ~Win32Child() override {
        in_.reset();
        out_.reset();
        kill_hard();
    }
    // Buffered lines are returned before any new read. One trailing '\r' is dropped, so a buffer
    // of "pid 42\r\nrest" yields "pid 42" and keeps "rest" for the next call.
    bool read_line(std::string *line) override {
        for (;;) {
            std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::size_t length = end;
                if (length > 0 && buffer_[length - 1] == '\r') --length;
                *line = buffer_.substr(0, length);
                buffer_.erase(0, end + 1);
                return true;
            }
            char chunk[512];
            DWORD got = 0;
            // A failed read or a zero-byte read (the child closed its output) ends reading. Any
            // partial line without '\n' stays in buffer_ and is never returned.
            if (!ReadFile(out_.get(), chunk, sizeof chunk, &got, nullptr) || got == 0) return false;
            buffer_.append(chunk, got);
        }
    }
    // WriteFile may accept fewer bytes than asked, so the loop resumes at done. A failed or
    // zero-byte write returns false rather than spinning.
    bool write_line(const std::string &line) override {
        std::string bytes = line + "\n";
        std::size_t done = 0;
        while (done < bytes.size()) {
            DWORD written = 0;
            if (!WriteFile(in_.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                           nullptr) ||
                written == 0)
                return false;
            done += written;
        }
        return true;
    }
    // Closing the only parent handle on the write end lets the child see the end of its input.
    void close_input() override { in_.reset(); }
    // Terminates only a process not yet signalled, then waits in every case, so the process has
    // ended when this returns.
    void kill_hard() override {
        if (WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 9);
        WaitForSingleObject(process_.get(), INFINITE);
    }
    int wait() override {
        WaitForSingleObject(process_.get(), INFINITE);
        DWORD code = 0;
        // After the wait the exit code is final; -1 reports only that it could not be read.
        if (!GetExitCodeProcess(process_.get(), &code)) return -1;
        return static_cast<int>(code);
    }
    int pid() const override { return static_cast<int>(pid_); }

private:
    unique_handle process_;
    DWORD pid_;
    unique_handle in_;
    unique_handle out_;
    std::string buffer_;
};

}  // namespace

// An unknown pid or a refused open gives a null handle and false. A zero-timeout wait returning
// WAIT_TIMEOUT means the process has not ended.
bool process_running(int pid) {
    unique_handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

bool kill_process(int pid) {
    unique_handle process(OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid)));
    return process && TerminateProcess(process.get(), 9);
}

// Returns an empty list for any pid.
std::vector<int> unreaped_children(int) { return {}; }

std::unique_ptr<Child> start_child(const std::string &program, const std::vector<std::string> &args) {
    // Both pipes are created non-inheritable; only the child's two ends are made inheritable
    // below. If the parent's write end were inherited too, the child would hold its own input open
    // and close_input could never end it.
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, FALSE};
    HANDLE r = nullptr;
    HANDLE w = nullptr;
    if (!CreatePipe(&r, &w, &sa, 0)) return nullptr;
    unique_handle child_in(r);
    unique_handle to_child(w);
    if (!CreatePipe(&r, &w, &sa, 0)) return nullptr;
    unique_handle from_child(r);
    unique_handle child_out(w);
    SetHandleInformation(child_in.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    SetHandleInformation(child_out.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    // Each part is wrapped in quotes, e.g. program "a.exe" with args {"x", "y z"} gives "\"a.exe\"
    // \"x\" \"y z\"".
    std::string command_line = "\"" + program + "\"";
    for (const std::string &arg : args) command_line += " \"" + arg + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = child_in.get();
    si.hStdOutput = child_out.get();
    // The child writes its errors to the test's own error stream.
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi{};
    // CreateProcessA may modify the command line, hence the non-const data() buffer. Inheritance
    // TRUE passes the handles set in si.
    if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi))
        return nullptr;
    unique_handle thread(pi.hThread);
    // child_in and child_out go out of scope here, so only the child holds those ends. Reading
    // then sees the end of output once the child exits.
    return std::make_unique<Win32Child>(unique_handle(pi.hProcess), pi.dwProcessId, std::move(to_child),
                                        std::move(from_child));
}

}  // namespace gemxapis_test
