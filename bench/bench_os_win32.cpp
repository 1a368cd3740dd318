// Windows side of the load driver's OS needs: the floor over a Win32 named
// pipe with the service's instance parameters, process status for
// resources.
#include "bench_os.h"

#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "unique_handle.h"

namespace bench {
namespace {

using platform::unique_handle;

const char kAnswer[] = "<response_start>0<response_end>";

unique_handle create_instance(const std::string &name) {
    return unique_handle(
        CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                         PIPE_UNLIMITED_INSTANCES, 4096, 4096, 5000, nullptr));
}

// One connection: read the request message, answer, flush, disconnect.
DWORD WINAPI serve_connection(void *arg) {
    const unique_handle pipe(static_cast<HANDLE>(arg));
    char buf[4096];
    DWORD got = 0;
    BOOL ok;
    do {
        ok = ReadFile(pipe.get(), buf, sizeof buf, &got, nullptr);
    } while (!ok && GetLastError() == ERROR_MORE_DATA);
    if (ok) {
        DWORD written = 0;
        WriteFile(pipe.get(), kAnswer, sizeof kAnswer - 1, &written, nullptr);
        FlushFileBuffers(pipe.get());
    }
    DisconnectNamedPipe(pipe.get());
    return 0;
}

class Win32FloorServer : public FloorServer {
public:
    Win32FloorServer(std::string name, unique_handle first) : name_(std::move(name)), first_(std::move(first)) {
        thread_ = std::thread([this] { accept_loop(); });
    }
    ~Win32FloorServer() override {
        stop_ = true;
        floor_call(name_, "");  // wakes the pending connect
        thread_.join();
    }
    const std::string &address() const override { return name_; }

private:
    // Connects, makes the next instance, then hands the connection to a
    // thread of its own; an instance always exists for the next client.
    void accept_loop() {
        unique_handle instance = std::move(first_);
        while (!stop_ && instance.valid()) {
            BOOL connected = ConnectNamedPipe(instance.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
            unique_handle next = create_instance(name_);
            if (connected && !stop_) {
                // The thread owns the connection once it runs.
                const unique_handle thread(CreateThread(nullptr, 0, serve_connection, instance.get(), 0, nullptr));
                if (thread) instance.release();
            }
            instance = std::move(next);
        }
    }

    std::string name_;
    unique_handle first_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

std::unique_ptr<FloorServer> FloorServer::start(const std::string &) {
    std::string name = "\\\\.\\pipe\\kestrin_bench_floor_" + std::to_string(GetCurrentProcessId());
    unique_handle first = create_instance(name);
    if (!first.valid()) return nullptr;
    return std::make_unique<Win32FloorServer>(name, std::move(first));
}

bool floor_call(const std::string &address, const std::string &request) {
    // The usual Windows client loop, as the bridge does it: when another
    // client takes the free instance between the wait and the open, wait
    // again (a busy open does not count as an attempt, up to 1000 times).
    unique_handle pipe;
    int busy = 0;
    for (int attempt = 0; attempt < 3 && !pipe.valid(); ++attempt) {
        if (!WaitNamedPipeA(address.c_str(), 5000)) continue;
        pipe = unique_handle(
            CreateFileA(address.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        if (!pipe.valid() && GetLastError() == ERROR_PIPE_BUSY && busy++ < 1000) --attempt;
    }
    if (!pipe.valid()) return false;
    DWORD written = 0;
    if (!WriteFile(pipe.get(), request.data(), static_cast<DWORD>(request.size()), &written, nullptr)) return false;
    char buf[4096];
    DWORD got = 0;
    return ReadFile(pipe.get(), buf, sizeof buf, &got, nullptr) && got > 0;
}

Resources process_resources(int pid) {
    Resources res;
    const unique_handle p(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid)));
    if (p.valid()) {
        PROCESS_MEMORY_COUNTERS pmc{};
        if (GetProcessMemoryInfo(p.get(), &pmc, sizeof pmc)) res.rss_kib = static_cast<long>(pmc.WorkingSetSize / 1024);
        DWORD count = 0;
        if (GetProcessHandleCount(p.get(), &count)) res.handles = static_cast<long>(count);
    }
    const unique_handle snap(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (snap.valid()) {
        THREADENTRY32 te{};
        te.dwSize = sizeof te;
        long n = 0;
        for (BOOL more = Thread32First(snap.get(), &te); more; more = Thread32Next(snap.get(), &te)) {
            if (te.th32OwnerProcessID == static_cast<DWORD>(pid)) ++n;
        }
        res.threads = n;
    }
    return res;
}

bool process_alive(int pid) {
    if (pid <= 0) return false;
    const unique_handle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    DWORD code = 0;
    return p.valid() && GetExitCodeProcess(p.get(), &code) && code == STILL_ACTIVE;
}

// Windows has no termination signal to send to another process: the
// service is ended with TerminateProcess and status 15 (its helper stays
// until the Wine server or the session ends).
bool stop_process(int pid, unsigned timeout_ms) {
    if (pid <= 0) return false;
    const unique_handle p(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    if (!p.valid()) return !process_alive(pid);
    TerminateProcess(p.get(), 15);
    return WaitForSingleObject(p.get(), timeout_ms) == WAIT_OBJECT_0;
}

namespace {

bool under_wine() { return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr; }

// User and kernel time of a process handle, in microseconds. Under Wine
// none: the Wine server does much of every call's work in a process of
// its own that no figure here would count, and another process's times
// come in coarse steps.
double cpu_of(HANDLE process) {
    if (under_wine()) return -1;
    FILETIME created, ended, kernel, user;
    if (!GetProcessTimes(process, &created, &ended, &kernel, &user)) return -1;
    auto us = [](const FILETIME &f) {
        return ((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 10.0;
    };
    return us(kernel) + us(user);
}

}  // namespace

double process_cpu_us(int pid) {
    const unique_handle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
    return p.valid() ? cpu_of(p.get()) : -1;
}

double own_cpu_us() { return cpu_of(GetCurrentProcess()); }

int own_pid() { return static_cast<int>(GetCurrentProcessId()); }

void set_env(const char *name, const std::string &value) { _putenv_s(name, value.c_str()); }

long long now_ns() {
    static const long long freq = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return static_cast<long long>(f.QuadPart);
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return static_cast<long long>(c.QuadPart / freq * 1000000000LL + (c.QuadPart % freq) * 1000000000LL / freq);
}

void sleep_until_ns(long long t) {
    for (long long now = now_ns(); now < t; now = now_ns()) {
        long long ms = (t - now) / 1000000LL;
        Sleep(ms > 1 ? static_cast<DWORD>(ms - 1) : 0);
    }
}

std::string shell_command(const std::string &command) { return "\"" + command + "\""; }

char separator() { return '\\'; }

std::string exe_suffix() { return ".exe"; }

void mark(const char *text) { OutputDebugStringA(text); }

std::string machine_description() {
    SYSTEM_INFO si{};
    GetNativeSystemInfo(&si);
    std::string wine = under_wine() ? " under Wine" : "";
    return "Windows (32-bit program)" + wine + ", " + std::to_string(si.dwNumberOfProcessors) + " cores";
}

}  // namespace bench
