// The service's program, the one rule that tells its process from any
// other, finding the user's service and asking it to end.
#include <mutex>
#include <string>

#include "files.h"
#include "gemx_protocol.h"
#include "processes.h"
#include "rendezvous.h"
#include "veyraks.h"

namespace rendezvous {

namespace {

const int kPathBuffer = 1024;

// Where the termination signal cannot reach the service (Windows), it ends
// when the event of this name followed by the login name is set; only the
// same user can open it.
const char kStopEventBaseName[] = "Local\\kestrin_gemx_pkl_service_stop_";

std::string stop_event_name() { return std::string(kStopEventBaseName) + sysutl_myloginname(); }

// The form of program that the process table reports, kept for the life of
// the process: resolving it walks every component of the path (one system
// call each on POSIX), a large share of a warm call's cost otherwise.
// fresh asks for it to be resolved again, for when links may have changed.
std::string comparable_program(const std::string &program, bool fresh) {
    static std::mutex lock;
    static std::string kept_for;
    static std::string kept;
    std::lock_guard<std::mutex> hold(lock);
    if (fresh || kept.empty() || kept_for != program) {
        platform::comparable_image_path(program, &kept);
        kept_for = program;
    }
    return kept;
}

// The file name of a path, after its last separator of either kind.
std::string file_name_of(const std::string &path) { return path.substr(path.find_last_of("/\\") + 1); }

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

ServiceMatch match_service_image(const std::string &image, const std::string &program) {
    if (image.empty() || program.empty()) return ServiceMatch::none;
    // A mismatch against the kept form is checked once more against a
    // freshly resolved one.
    std::string expected = comparable_program(program, false);
    if (!expected.empty() && same_image_path(image, expected)) return ServiceMatch::this_program;
    expected = comparable_program(program, true);
    if (!expected.empty() && same_image_path(image, expected)) return ServiceMatch::this_program;
    return same_image_path(file_name_of(image), file_name_of(program)) ? ServiceMatch::another_installation
                                                                       : ServiceMatch::none;
}

ServiceMatch match_service_process(int pid, const std::string &program, std::string *image) {
    // Read straight into *image when asked for: one system call (three on
    // Windows), no copy.
    std::string own;
    std::string *module = image != nullptr ? image : &own;
    if (!platform::process_image_path(pid, module).ok()) return ServiceMatch::none;
    return match_service_image(*module, program);
}

bool runs_service_program(int pid) {
    return match_service_process(pid, service_exe_path()) == ServiceMatch::this_program;
}

bool find_user_service(const ServicePlace &place, UserService *service) {
    int pid = 0;
    std::string image;
    if (!read_pid_file(place, &pid).ok() ||
        match_service_process(pid, service_exe_path(), &image) != ServiceMatch::this_program) {
        return false;
    }
    service->pid = pid;
    service->program = image;
    return true;
}

platform::Status stop_user_service(unsigned timeout_ms, bool *was_running) {
    *was_running = false;
    int pid = 0;
    if (!read_pid_file(locate_service(), &pid).ok()) return platform::Status();
    // Held on to from here, the process cannot be replaced by another that
    // got its id: the check and the request concern the same process.
    platform::ProcessRef service;
    if (!platform::ProcessRef::open(pid, &service).ok()) return platform::Status();
    std::string module;
    if (!service.image_path(&module).ok() ||
        match_service_image(module, service_exe_path()) != ServiceMatch::this_program) {
        return platform::Status();
    }
    *was_running = true;
    // Where no termination signal reaches another process, the service
    // listens for its user's stop event instead.
    platform::Status asked = service.ask_to_stop(stop_event_name());
    if (!asked.ok()) return asked;
    return service.wait_exit(timeout_ms);
}

platform::Status listen_for_stop_requests(void (*handler)(int)) {
    platform::AccessPolicy policy;
    platform::Status owner = owner_access_policy(&policy);
    if (!owner.ok()) return owner;
    const platform::Status status = platform::listen_for_stop_requests(stop_event_name(), policy, handler);
    // The termination signal does the same where there is no stop event.
    return status.code() == platform::Errc::not_supported ? platform::Status() : status;
}

}  // namespace rendezvous
