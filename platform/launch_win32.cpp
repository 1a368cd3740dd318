// Starting a program in the background on Windows: the hidden launch, and
// the start-up channel through which the started program tells its
// starter that it is ready, or why it cannot start. Both launches share one
// set-up: the program, created suspended in the folder that holds it,
// inherits the handles of an explicit list and nothing else, and is put in
// a job before it runs. The starter waits on the process handle it created
// (a program that ends gives its exit code, the loader's own when a
// library is missing) and reads the channel, an anonymous pipe at the
// program's standard error; a program silent at the deadline is ended
// with its job.
#include "processes.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "unique_handle.h"

namespace platform {

namespace {

// The start-up record a launch gives, with its list of handles to inherit.
static_assert(sizeof(void *) != 4 || sizeof(STARTUPINFOA) == 68, "STARTUPINFOA of a 32-bit build");

// The exit code of a program ended because it did not start in time.
constexpr UINT kEndedExitCode = 1;

// How long a program ended at the deadline is waited for.
constexpr DWORD kEndedWaitMs = 1000;

// How often the starter looks at the channel while the program runs: an
// anonymous pipe cannot be waited on beside the process.
constexpr DWORD kChannelPollMs = 2;

// The value the start-up variable carries: the channel is the standard
// error.
constexpr char kChannelIsStderr[] = "stderr";

// The quoted program path in a zero-filled buffer of its own, which
// CreateProcessA may write into; null when there is no memory for it.
std::unique_ptr<char[]> command_line(const std::string &program) {
    std::string command = "\"" + program + "\"";
    std::unique_ptr<char[]> line(new (std::nothrow) char[command.size() + 1]());
    if (line) std::memcpy(line.get(), command.data(), command.size());
    return line;
}

// The null device, for a started program's standard handles; not
// inheritable until a launch makes it so for its moment.
unique_handle open_null() {
    return unique_handle(CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// The caller's environment block with variable set to value (in place of
// any value it had; names compared without case, as Windows does), for
// CreateProcessA: "name=value" texts each ended by a NUL, and one more NUL.
std::vector<char> environment_with(const std::string &variable, const char *value) {
    std::vector<char> block;
    const std::string prefix = variable + "=";
    char *strings = GetEnvironmentStringsA();
    if (strings != nullptr) {
        for (const char *e = strings; *e != '\0'; e += std::strlen(e) + 1) {
            if (_strnicmp(e, prefix.c_str(), prefix.size()) == 0) continue;
            block.insert(block.end(), e, e + std::strlen(e) + 1);
        }
        FreeEnvironmentStringsA(strings);
    }
    const std::string entry = prefix + value;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back('\0');
    block.push_back('\0');
    return block;
}

// The list of handles a new process may inherit, and nothing else: the
// caller's other inheritable handles (a host's, say) stay its own. One or
// two distinct handles.
class InheritList {
public:
    InheritList(HANDLE a, HANDLE b) : handles_{a, b}, count_(a == b ? 1 : 2) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        auto *list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        if (size == 0 || !InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            error_ = GetLastError();
            return;
        }
        initialised_ = true;
#ifdef KESTRIN_PLATFORM_TEST_FAULTS
        // A test build's list that the system cannot make.
        if (std::getenv("KESTRIN_TEST_FAIL_INHERIT_LIST") != nullptr) {
            error_ = ERROR_NOT_ENOUGH_MEMORY;
            return;
        }
#endif
        ok_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_, count_ * sizeof(HANDLE),
                                        nullptr, nullptr) != FALSE;
        if (!ok_) error_ = GetLastError();
    }
    ~InheritList() {
        if (initialised_)
            DeleteProcThreadAttributeList(reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()));
    }
    InheritList(const InheritList &) = delete;
    InheritList &operator=(const InheritList &) = delete;

    // Null when the system could not make the list (error() says why).
    LPPROC_THREAD_ATTRIBUTE_LIST get() {
        return ok_ ? reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()) : nullptr;
    }
    DWORD error() const { return error_; }

private:
    HANDLE handles_[2];
    std::size_t count_;
    std::vector<char> storage_;
    bool initialised_ = false;
    bool ok_ = false;
    DWORD error_ = 0;
};

// The lock every launch of this process holds from making its handles
// inheritable to making them uninheritable again: a handle made for one
// program is inheritable in no other launch's CreateProcessA. Never
// destroyed: a host thread may launch while the process exits.
std::mutex &launch_lock() {
    static std::mutex *const lock = new std::mutex;
    return *lock;
}

// A handle inheritable for the life of the object, uninheritable again
// after.
class InheritableFor {
public:
    explicit InheritableFor(HANDLE handle) : handle_(handle) {
        ok_ = SetHandleInformation(handle_, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT) != FALSE;
    }
    ~InheritableFor() { SetHandleInformation(handle_, HANDLE_FLAG_INHERIT, 0); }
    InheritableFor(const InheritableFor &) = delete;
    InheritableFor &operator=(const InheritableFor &) = delete;
    bool ok() const { return ok_; }

private:
    HANDLE handle_;
    bool ok_ = false;
};

// What the program writes on its channel, kept (its first
// kStartSaidLimit bytes) and scanned line by line for the ready line.
class ChannelReader {
public:
    explicit ChannelReader(std::string ready_line) : ready_line_(std::move(ready_line)) {}

    // Takes a chunk; true once the ready line has come.
    bool take(const char *data, std::size_t len) {
        for (std::size_t i = 0; i < len; ++i) {
            if (data[i] != '\n') {
                line_ += data[i];
                continue;
            }
            std::string line = line_;
            line_.clear();
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line == ready_line_) return true;
            keep(line + "\n");
        }
        return false;
    }

    // What it said, a last line without a line end included.
    std::string said() {
        keep(line_);
        line_.clear();
        return said_;
    }

private:
    void keep(const std::string &text) {
        if (said_.size() < kStartSaidLimit) said_ += text.substr(0, kStartSaidLimit - said_.size());
    }

    std::string ready_line_;
    std::string line_;
    std::string said_;
};

// Reads what is waiting on the channel without blocking. False once the
// channel has no writer left.
bool drain(HANDLE channel, ChannelReader *reader, bool *ready) {
    char chunk[512];
    for (;;) {
        DWORD waiting = 0;
        if (!PeekNamedPipe(channel, nullptr, 0, nullptr, &waiting, nullptr)) return false;
        if (waiting == 0) return true;
        DWORD got = 0;
        if (!ReadFile(channel, chunk, waiting < sizeof chunk ? waiting : sizeof chunk, &got, nullptr)) return false;
        if (reader->take(chunk, got)) *ready = true;
    }
}

// "exit code 3"; an exception or loader status in hexadecimal, with its
// meaning where it is one a failed start gives.
std::string describe_exit_code(DWORD code) {
    struct Known {
        DWORD code;
        const char *words;
    };
    static const Known known[] = {
        {0xC0000135, "a library it needs was not found"},
        {0xC0000139, "a library it needs lacks an entry point"},
        {0xC0000142, "a library it needs failed to initialise"},
        {0xC000007B, "it or a library it needs is not a valid image for this system"},
        {0xC0000005, "an access violation"},
        {0xC00000FD, "a stack overflow"},
        {0xC0000409, "a stack buffer overrun"},
    };
    if (code < 0xC0000000) return "exit code " + std::to_string(code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code));
    for (const Known &k : known) {
        if (k.code == code) return std::string("exit code ") + hex + ", " + k.words;
    }
    return std::string("exit code ") + hex;
}

// Waits until the program says it is ready or ends, or timeout_ms has
// passed, and fills outcome.
void await_start(HANDLE process, HANDLE channel, const std::string &ready_line, unsigned timeout_ms,
                 StartOutcome *outcome) {
    ChannelReader reader(ready_line);
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    bool channel_open = true;
    bool ready = false;
    outcome->kind = StartOutcome::Kind::timed_out;
    for (;;) {
        if (channel_open) channel_open = drain(channel, &reader, &ready);
        if (ready) {
            outcome->kind = StartOutcome::Kind::ready;
            break;
        }
        const ULONGLONG now = GetTickCount64();
        if (now >= deadline) break;
        const DWORD left = static_cast<DWORD>(deadline - now);
        // With the channel closed, only the process's end is left to see.
        const DWORD wait = channel_open && left > kChannelPollMs ? kChannelPollMs : left;
        const DWORD waited = WaitForSingleObject(process, wait);
        if (waited == WAIT_OBJECT_0) {
            if (channel_open) drain(channel, &reader, &ready);
            DWORD code = 0;
            GetExitCodeProcess(process, &code);
            outcome->kind = StartOutcome::Kind::ended;
            outcome->how_ended = describe_exit_code(code);
            break;
        }
        if (waited != WAIT_TIMEOUT) break;
    }
    outcome->said = reader.said();
}

// The program's full path, and the folder that holds it, which it is
// started in: a program started in the background must not keep the
// caller's directory, which nobody could then delete or rename while it
// runs. A folder that is not there fails as the program's absence would.
Status program_place(const std::string &program, std::string *full, std::string *folder) {
    const DWORD needed = GetFullPathNameA(program.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return os_failure(static_cast<int>(GetLastError()), program);
    std::vector<char> buffer(needed + 1);
    const DWORD length = GetFullPathNameA(program.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0 || length >= buffer.size()) return os_failure(static_cast<int>(GetLastError()), program);
    full->assign(buffer.data(), length);
    const std::size_t slash = full->find_last_of("\\/");
    if (slash == std::string::npos) return Status(Errc::not_found, 0, program);
    *folder = full->substr(0, slash);
    // "C:" alone would name that drive's current directory, not its root.
    if (folder->size() == 2 && (*folder)[1] == ':') *folder += '\\';
    const DWORD attributes = GetFileAttributesA(folder->c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return os_failure(static_cast<int>(GetLastError()), program);
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return os_failure(ERROR_PATH_NOT_FOUND, program);
    return Status();
}

// A program created by create_hidden, suspended until started: its
// process and thread handles, and the job it was put in (none when the
// system would not put it in one).
struct Created {
    unique_handle process;
    unique_handle thread;
    unique_handle job;
    int pid = 0;
};

// The one set-up of both launches: program, placed in its folder, created
// hidden and suspended with the null device as its standard input and
// output and error as its standard error, inheriting those alone, with
// environment (null: the caller's), then put in a job of its own. The
// handles it inherits are made inheritable for the moment of the creation
// only, under the launch lock.
Status create_hidden(const std::string &program, HANDLE nul, HANDLE error, char *environment, Created *created) {
    if (program.empty()) return Status(Errc::not_found, 0, "no program");
    std::string full;
    std::string folder;
    const Status placed = program_place(program, &full, &folder);
    if (!placed.ok()) return placed;
    std::unique_ptr<char[]> line = command_line(full);
    if (!line) return Status(Errc::system, 0, "out of memory");

    STARTUPINFOEXA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = nul;
    startup.StartupInfo.hStdOutput = nul;
    startup.StartupInfo.hStdError = error;
    PROCESS_INFORMATION info;
    std::memset(&info, 0, sizeof info);
    {
        std::lock_guard<std::mutex> hold(launch_lock());
        InheritableFor nul_inherited(nul);
        InheritableFor error_inherited(error);
        if (!nul_inherited.ok() || !error_inherited.ok()) {
            return os_failure(static_cast<int>(GetLastError()), "the program's standard handles");
        }
        InheritList inherit(nul, error);
        startup.lpAttributeList = inherit.get();
        if (startup.lpAttributeList == nullptr) {
            const Status why = os_failure(static_cast<int>(inherit.error()));
            return Status(why.code(), why.os_error(),
                          "the list of handles the program may inherit cannot be made: " + why.message());
        }
        if (!CreateProcessA(nullptr, line.get(), nullptr, nullptr, TRUE,
                            CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT, environment,
                            folder.c_str(), &startup.StartupInfo, &info)) {
            return os_failure(static_cast<int>(GetLastError()), program);
        }
    }
    created->process.reset(info.hProcess);
    created->thread.reset(info.hThread);
    created->pid = static_cast<int>(info.dwProcessId);
    // In a job of its own, what it starts before it says it is ready (its
    // helper, say) can be ended with it. A system that will not nest jobs
    // leaves it out of one: it alone is ended then.
    created->job.reset(CreateJobObjectA(nullptr, nullptr));
    if (created->job && !AssignProcessToJobObject(created->job.get(), created->process.get())) created->job.reset();
    return Status();
}

// Ends a program that did not start in time, with its job when it has one,
// and waits a moment for it to go.
void end_program(const Created &created) {
    if (!created.job || !TerminateJobObject(created.job.get(), kEndedExitCode)) {
        TerminateProcess(created.process.get(), kEndedExitCode);
    }
    WaitForSingleObject(created.process.get(), kEndedWaitMs);
}

}  // namespace

Status launch_hidden(const std::string &program) {
    // The program's standard handles are the null device, not the
    // caller's: under Wine the caller's own would be handed down, and its
    // hidden console's host would write to them, so whoever captures the
    // caller's output would wait for the program to end.
    unique_handle nul = open_null();
    if (!nul) return os_failure(static_cast<int>(GetLastError()), "the null device");
    Created created;
    const Status status = create_hidden(program, nul.get(), nul.get(), nullptr, &created);
    if (!status.ok()) return status;
    ResumeThread(created.thread.get());
    // The caller keeps nothing of the new process.
    return Status();
}

Status launch_and_await_start(const std::string &program, const StartWords &words, unsigned timeout_ms,
                              StartOutcome *outcome) {
    if (!valid_start_words(words) || outcome == nullptr) return Status(Errc::invalid, 0, "start-up channel words");
    *outcome = StartOutcome();
    HANDLE read_raw = nullptr;
    HANDLE write_raw = nullptr;
    if (!CreatePipe(&read_raw, &write_raw, nullptr, 0)) return os_failure(static_cast<int>(GetLastError()), "pipe");
    unique_handle channel(read_raw);
    unique_handle program_end(write_raw);
    unique_handle nul = open_null();
    if (!nul) return os_failure(static_cast<int>(GetLastError()), "the null device");
    std::vector<char> environment = environment_with(words.variable, kChannelIsStderr);
    Created created;
    const Status status = create_hidden(program, nul.get(), program_end.get(), environment.data(), &created);
    // The program has its own copy now: with ours gone, the channel breaks
    // once the program closes it.
    program_end.reset();
    if (!status.ok()) return status;
    ResumeThread(created.thread.get());
    outcome->pid = created.pid;
    await_start(created.process.get(), channel.get(), words.ready_line, timeout_ms, outcome);
    if (outcome->kind == StartOutcome::Kind::timed_out) end_program(created);
    return Status();
}

// ---- the program's end of the channel --------------------------------------

struct StartChannel::Impl {
    std::string ready_line;
    unique_handle channel;
};

StartChannel StartChannel::take(const StartWords &words) {
    StartChannel taken;
    const std::string &variable = words.variable;
    char value[16] = {0};
    const DWORD length = GetEnvironmentVariableA(variable.c_str(), value, sizeof value);
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return taken;
    // Out of the system's block and the runtime's copy alike, so neither a
    // program started later nor getenv sees it.
    SetEnvironmentVariableA(variable.c_str(), nullptr);
    const std::string unset = variable + "=";
    _putenv(unset.c_str());
    HANDLE standard_error = GetStdHandle(STD_ERROR_HANDLE);
    // Only a pipe at the standard error can be a starter's channel; a
    // console or a file is left as it is.
    if (length >= sizeof value || std::strcmp(value, kChannelIsStderr) != 0 || standard_error == nullptr ||
        standard_error == INVALID_HANDLE_VALUE || GetFileType(standard_error) != FILE_TYPE_PIPE) {
        return taken;
    }
    HANDLE own = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), standard_error, GetCurrentProcess(), &own, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
        return taken;
    }
    // The inherited handle stays the runtime's standard error until
    // detach_from_starter closes it; until then no child may inherit it.
    SetHandleInformation(standard_error, HANDLE_FLAG_INHERIT, 0);
    taken.impl_ = std::make_unique<Impl>();
    taken.impl_->ready_line = words.ready_line;
    taken.impl_->channel.reset(own);
    return taken;
}

StartChannel::StartChannel() = default;
StartChannel::~StartChannel() = default;
StartChannel::StartChannel(StartChannel &&) noexcept = default;
StartChannel &StartChannel::operator=(StartChannel &&) noexcept = default;

bool StartChannel::open() const { return impl_ != nullptr; }

void StartChannel::say(const std::string &line) {
    if (!impl_) return;
    if (line.find_first_of("\r\n") != std::string::npos) return;
    const std::string text = line + '\n';
    const char *p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        DWORD written = 0;
        if (!WriteFile(impl_->channel.get(), p, static_cast<DWORD>(left), &written, nullptr) || written == 0) return;
        p += written;
        left -= written;
    }
}

void StartChannel::ready() {
    if (impl_) say(impl_->ready_line);
    close();
}

void StartChannel::close() { impl_.reset(); }

}  // namespace platform
