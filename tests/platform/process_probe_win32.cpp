#include "process_probe.h"

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace probe {

// Whether the handle whose value KESTRIN_PROBE_HELD_HANDLE gives is, in
// this process, a file whose name holds KESTRIN_PROBE_HELD_NAME: the
// starter's own inheritable handle, handed down. "-" when not asked.
std::string holds_starters_handle() {
    const char *value = std::getenv("KESTRIN_PROBE_HELD_HANDLE");
    const char *name = std::getenv("KESTRIN_PROBE_HELD_NAME");
    if (value == nullptr || name == nullptr) return "-";
    HANDLE handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(value, nullptr, 10)));
    char path[1024] = {0};
    const DWORD length = GetFinalPathNameByHandleA(handle, path, sizeof path, 0);
    return length > 0 && length < sizeof path && std::strstr(path, name) != nullptr ? "1" : "0";
}

// How the process was asked to show itself (STARTUPINFO), whether it has a
// console window, and whether it holds its starter's handle. Sessions,
// descriptors and signal masks have no counterpart here.
std::string start_facts() {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    GetStartupInfoA(&startup);
    std::string facts;
    facts += "use_show_window=" + std::to_string((startup.dwFlags & STARTF_USESHOWWINDOW) != 0 ? 1 : 0) + "\n";
    facts += "show_window=" + std::to_string(startup.wShowWindow) + "\n";
    facts += "console_window=" + std::to_string(GetConsoleWindow() != nullptr ? 1 : 0) + "\n";
    facts += "holds_starters_handle=" + holds_starters_handle() + "\n";
    return facts;
}

int termination_blocked_here() { return -1; }

}  // namespace probe
