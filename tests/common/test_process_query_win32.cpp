// A look at processes from outside on Windows (see test_process.h),
// through process handles and the tool-help snapshot.
#include <windows.h>
#include <tlhelp32.h>

#include <cctype>
#include <functional>

#include "test_process.h"
#include "unique_handle.h"

namespace kestrin_test {

namespace {

using platform::unique_handle;

// Lowercases each byte through unsigned char, so bytes above 127 reach tolower as non-negative
// values; paths are then compared without regard to case.
std::string lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The program file of process pid, or "" when it cannot be read.
std::string image_of(DWORD pid) {
    const unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    // A process that cannot be opened, whether ended or denied, gives "", and callers treat that
    // as no match.
    if (!process) return "";
    char buf[MAX_PATH * 4];
    // size goes in as the buffer's capacity and comes back as the length written, which is why the
    // string is built from it.
    DWORD size = sizeof buf;
    if (!QueryFullProcessImageNameA(process.get(), 0, buf, &size)) return "";
    return std::string(buf, size);
}

// Calls visit with every process of a snapshot of the system.
void each_process(const std::function<void(const PROCESSENTRY32 &)> &visit) {
    const unique_handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return;
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    // dwSize must be set before Process32First; the one entry is overwritten by each Process32Next
    // until it reports no more.
    for (BOOL more = Process32First(snapshot.get(), &entry); more; more = Process32Next(snapshot.get(), &entry))
        visit(entry);
}

}  // namespace

// Not available here: always false.
bool process_cwd(int, std::string *) { return false; }

bool process_running(int pid) {
    if (pid <= 0) return false;
    const unique_handle process(OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid)));
    // A zero wait gives WAIT_TIMEOUT only while the process object is unsignalled, that is, still
    // running; an id that cannot be opened counts as not running.
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

std::vector<int> child_processes(int parent_pid, const std::string &name) {
    std::vector<int> found;
    each_process([&](const PROCESSENTRY32 &entry) {
        const int pid = static_cast<int>(entry.th32ProcessID);
        // lstrcmpiA compares the snapshot's bare file name with name, without case, so name must
        // be a file name and not a path.
        if (static_cast<int>(entry.th32ParentProcessID) == parent_pid &&
            lstrcmpiA(entry.szExeFile, name.c_str()) == 0 && process_running(pid))
            found.push_back(pid);
    });
    return found;
}

// Neither has anything to find here: no list and a count of zero.
std::vector<int> unreaped_children(int) { return {}; }

int unreaped_child_count() { return 0; }

std::vector<int> processes_running_from(const std::string &dir) {
    std::string root = lower(dir);
    // The trailing backslash keeps "c:\a\b" from matching images under "c:\a\bc\"; an empty dir
    // stays empty and then matches every readable image.
    if (!root.empty() && root.back() != '\\') root += '\\';
    std::vector<int> found;
    each_process([&](const PROCESSENTRY32 &entry) {
        const int pid = static_cast<int>(entry.th32ProcessID);
        const std::string image = lower(image_of(entry.th32ProcessID));
        if (!image.empty() && image.compare(0, root.size(), root) == 0 && process_running(pid)) found.push_back(pid);
    });
    return found;
}

int open_handle_count() {
    DWORD count = 0;
    // Counts every kind of handle the process holds, not only files; -1 when the count cannot be
    // had.
    if (!GetProcessHandleCount(GetCurrentProcess(), &count)) return -1;
    return static_cast<int>(count);
}

}  // namespace kestrin_test
