// The Win32 calls of a warm call, each timed by itself. Under Wine most of
// them are one or more requests to the Wine server, which is where their
// time goes.
#include "bench_os_costs.h"

#include <windows.h>
#include <psapi.h>

#include "bench_os.h"
#include "call_timings.h"
#include "unique_handle.h"

namespace bench {
namespace {

using platform::unique_handle;

HANDLE create_instance(const std::string &name) {
    // The service's instance parameters: duplex, message mode, unlimited instances, 4096-byte
    // buffers, 5000 ms default time-out.
    return CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                            PIPE_UNLIMITED_INSTANCES, 4096, 4096, 5000, nullptr);
}

DWORD WINAPI empty_thread(void *) { return 0; }

// One connection's every call, server and client end in this thread, in
// the order a warm call makes them.
void exchange(Timings &t, const std::string &name) {
    // Static so that building them stays outside every timed call.
    static const std::string request(107, 'r'), answer(31, 'a');
    char buf[4096];
    DWORD n = 0;
    // Each exchange makes a new instance of the same name, as a server does for its next client.
    unique_handle server(t.time("CreateNamedPipeA (next instance)", [&] { return create_instance(name); }));
    // An unconnected instance already exists, so the wait returns without waiting.
    t.time("WaitNamedPipeA (an instance free)", [&] { return WaitNamedPipeA(name.c_str(), 10000); });
    unique_handle client(t.time("CreateFileA (open the pipe)", [&] {
        return CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }));
    // The client is already there, so ConnectNamedPipe returns FALSE with ERROR_PIPE_CONNECTED at
    // once instead of blocking; the call is timed either way.
    t.time("ConnectNamedPipe (client there)", [&] { return ConnectNamedPipe(server.get(), nullptr); });
    // The 107-byte message fits the 4096-byte buffer, so the write completes and the read after it
    // finds the whole message.
    t.time("WriteFile (request)", [&] { return WriteFile(client.get(), request.data(), 107, &n, nullptr); });
    t.time("ReadFile (request)", [&] { return ReadFile(server.get(), buf, sizeof buf, &n, nullptr); });
    t.time("WriteFile (answer)", [&] { return WriteFile(server.get(), answer.data(), 31, &n, nullptr); });
    t.time("ReadFile (answer)", [&] { return ReadFile(client.get(), buf, sizeof buf, &n, nullptr); });
    // The client has read everything written, so the flush has nothing to wait for.
    t.time("FlushFileBuffers (all read)", [&] { return FlushFileBuffers(server.get()); });
    // Disconnect comes first, as the service does, then each end's handle is closed and released
    // from its owner.
    t.time("DisconnectNamedPipe", [&] { return DisconnectNamedPipe(server.get()); });
    t.time("CloseHandle (pipe end)", [&] { return CloseHandle(server.release()); });
    t.time("CloseHandle (pipe end)", [&] { return CloseHandle(client.release()); });
}

}  // namespace

// The pipe name carries this process's id, so runs at the same time do not share instances.
std::vector<CallCost> system_call_costs(const std::string & /*tmpdir*/, const std::string &pid_file, int service_pid,
                                        int iterations) {
    Timings t;
    const std::string name = "\\\\.\\pipe\\kestrin_bench_costs_" + std::to_string(GetCurrentProcessId());
    char buf[4096];
    for (int i = 0; i < iterations; ++i) {
        // Full sharing lets the file be read while another process writes, renames or deletes it.
        t.time("pid file: CreateFileA, ReadFile, CloseHandle", [&] {
            const unique_handle f(
                CreateFileA(pid_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            DWORD n = 0;
            return ReadFile(f.get(), buf, sizeof buf, &n, nullptr);
        });
        t.time("pid file: CreateFileA (no link), ReadFile, GetFileInformationByHandleEx, CloseHandle", [&] {
            const unique_handle f(
                CreateFileA(pid_file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
            DWORD n = 0;
            ReadFile(f.get(), buf, sizeof buf, &n, nullptr);
            FILE_BASIC_INFO info{};
            return GetFileInformationByHandleEx(f.get(), FileBasicInfo, &info, sizeof info);
        });
        t.time("image: OpenProcess, GetModuleFileNameExA, CloseHandle", [&] {
            // This way of reading the service's image path needs wider access rights than the
            // QueryFullProcessImageNameA way below.
            const unique_handle p(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, service_pid));
            return GetModuleFileNameExA(p.get(), nullptr, buf, sizeof buf);
        });
        t.time("image: OpenProcess, QueryFullProcessImageNameA, CloseHandle", [&] {
            const unique_handle p(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, service_pid));
            DWORD size = sizeof buf;
            return QueryFullProcessImageNameA(p.get(), 0, buf, &size);
        });
        t.time("GetCurrentDirectoryA", [&] { return GetCurrentDirectoryA(sizeof buf, buf); });
        t.time("user SID: OpenProcessToken, GetTokenInformation x2, CloseHandle", [&] {
            HANDLE token = nullptr;
            // Returning FALSE keeps the lambda's return type BOOL, like the other branch.
            if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return FALSE;
            const unique_handle owned(token);
            DWORD need = 0;
            // Without a buffer this call only reports the size needed; the second call fills buf,
            // which is far larger than a user SID entry.
            GetTokenInformation(token, TokenUser, nullptr, 0, &need);
            return GetTokenInformation(token, TokenUser, buf, sizeof buf, &need);
        });
        exchange(t, name);
        t.time("thread: CreateThread, start, exit, wait, CloseHandle", [] {
            const unique_handle th(CreateThread(nullptr, 0, empty_thread, nullptr, 0, nullptr));
            // Waits until the thread has ended; unique_handle closes its handle when the lambda
            // returns, inside the timed span.
            return WaitForSingleObject(th.get(), INFINITE);
        });
    }
    return t.costs();
}

}  // namespace bench
