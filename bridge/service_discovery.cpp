// Finding this user's service and asking it to end; see service_discovery.h.
#include "service_discovery.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "files.h"
#include "gemx_protocol.h"
#include "processes.h"
#include "veyraks.h"
#include "veyrant.h"

namespace {

const int kPathBuffer = 1024;

// A pid file holds a few digits; more than this is not a pid file of ours.
const std::size_t kPidFileReadLimit = 4096;

// The service program's path in the form the process table reports, kept
// for the life of the process: resolving it walks every component of the
// path (one system call each on POSIX), which was a large share of a warm
// call's cost. fresh asks for it to be resolved again, for when the
// installation's links may have changed since it was kept.
std::string comparable_service_path(bool fresh) {
    static std::mutex lock;
    static std::string kept_for;
    static std::string kept;
    std::string path = service_exe_path();
    std::lock_guard<std::mutex> hold(lock);
    if (fresh || kept.empty() || kept_for != path) {
        kept = platform::comparable_image_path(path);
        kept_for = path;
    }
    return kept;
}

// True when module, a process's program path, is this installation's
// service program.
bool is_service_program(const std::string &module) {
    if (module.empty()) return false;
    // A mismatch against the kept form is checked once more against a
    // freshly resolved one.
    std::string expected = comparable_service_path(false);
    if (!expected.empty() && same_image_path(module, expected)) return true;
    expected = comparable_service_path(true);
    return !expected.empty() && same_image_path(module, expected);
}

// The folder of the call in progress, while a CallFolder keeps one.
std::string *call_folder = nullptr;

// The pid the pid file names, or 0.
int pid_in_file() {
    int pid = 0;
    return read_pid_file(private_file(service_pid_file_name()), &pid) ? pid : 0;
}

}  // namespace

std::string service_exe_suffix() {
    std::string suffix;
    suffix += platform::kPathSeparator;
    suffix += "bin";
    suffix += platform::kPathSeparator;
    suffix += "gemx_pkl_service";
    suffix += platform::kExeSuffix;
    return suffix;
}

std::string service_pid_file_name() { return pid_file_name; }

std::string service_exe_path() {
    char buffer[kPathBuffer] = {0};
    const char *dir = ks_product_dir(buffer, 0);
    return std::string(dir ? dir : "") + service_exe_suffix();
}

std::string private_folder() {
    if (call_folder != nullptr) return *call_folder;
    char tmpdir[kPathBuffer] = {0};
    fileutl_get_tmpdir(0, tmpdir, kPathBuffer - 1, 0);
    return tmpdir;
}

CallFolder::CallFolder() {
    delete call_folder;
    call_folder = nullptr;
    call_folder = new std::string(private_folder());
}

CallFolder::~CallFolder() {
    delete call_folder;
    call_folder = nullptr;
}

std::string private_file(const std::string &name) { return private_folder() + platform::kPathSeparator + name; }

bool read_pid_file(const std::string &path, int *pid) {
    std::string text;
    if (!platform::read_file_start(path.c_str(), kPidFileReadLimit, &text).ok()) return false;
    int32_t value = 0;
    if (convert_decimal(text, &value) != 0) return false;
    *pid = value;
    return true;
}

bool same_image_path(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool runs_service_program(int pid) {
    char module[kPathBuffer];
    std::memset(module, 0, sizeof module);
    if (!platform::process_image_path(pid, module, kPathBuffer - 1)) return false;
    return is_service_program(module);
}

bool find_user_service(UserService *service) {
    const int pid = pid_in_file();
    char module[kPathBuffer] = {0};
    if (pid <= 0 || !platform::process_image_path(pid, module, kPathBuffer - 1) || !is_service_program(module)) {
        return false;
    }
    service->pid = pid;
    service->program = module;
    return true;
}

platform::Status stop_user_service(unsigned timeout_ms, bool *was_running) {
    *was_running = false;
    const int pid = pid_in_file();
    if (pid <= 0) return platform::Status();
    // Held on to from here, the process cannot be replaced by another that
    // got its id: the check and the request concern the same process.
    platform::ProcessRef service;
    if (!platform::ProcessRef::open(pid, &service).ok()) return platform::Status();
    std::string module;
    if (!service.image_path(&module).ok() || !is_service_program(module)) return platform::Status();
    *was_running = true;
    const platform::Status asked =
        platform::kStopsBySignal
            ? service.terminate()
            : platform::request_stop(std::string(stop_event_base_name) + sysutl_myloginname());
    if (!asked.ok()) return asked;
    return service.wait_exit(timeout_ms);
}
