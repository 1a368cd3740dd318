// The shared test helpers' OS parts on Windows: where the test program
// lies and the environment. Paths are kept as written, and there are no
// socket files.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "test_common.h"

namespace fs = std::filesystem;

namespace kestrin_test {

const char kProgramSuffix[] = ".exe";
const bool kPipeIsSocketFile = false;
const bool kStopsBySignal = false;
const bool kFileNamesMayHoldControls = false;
const bool kTextIsUtf8 = false;

std::string bin_dir() {
    char buf[MAX_PATH * 4];
    const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
    return fs::path(std::string(buf, n)).parent_path().string();
}

void set_env(const char *name, const char *value) {
    // _putenv_s keeps the runtime's copy in step; SetEnvironmentVariableA
    // is what children inherit and the only way to hold an empty value.
    if (value == nullptr) {
        _putenv_s(name, "");
        SetEnvironmentVariableA(name, nullptr);
    } else {
        if (*value != '\0') _putenv_s(name, value);
        SetEnvironmentVariableA(name, value);
    }
}

// Read from the process environment, not the runtime's copy, which cannot
// hold an empty value.
bool get_env(const char *name, std::string *value) {
    SetLastError(ERROR_SUCCESS);
    DWORD need = GetEnvironmentVariableA(name, nullptr, 0);
    if (need == 0) {
        if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return false;
        if (value != nullptr) value->clear();
        return true;
    }
    std::vector<char> buf(need);
    const DWORD got = GetEnvironmentVariableA(name, buf.data(), need);
    if (got >= need) return false;
    if (value != nullptr) value->assign(buf.data(), got);
    return true;
}

std::vector<std::string> temp_dir_variables() { return {"TMP", "TEMP"}; }

std::string physical_path(const std::string &dir) { return dir; }

bool make_stale_socket(const std::string &) { return false; }

bool make_fifo(const std::string &) { return false; }

bool change_owner_to_self(const std::string &) { return true; }

}  // namespace kestrin_test
