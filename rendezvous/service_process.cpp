// The service's program and the rules that tell its process from any
// other: this installation's program (older ones still handing over
// included), another installation's, and which of two installations serves
// a place they share.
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
        // A path that cannot be resolved leaves kept empty, which matches
        // no process.
        (void)platform::comparable_image_path(program, &kept);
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
    const ServiceMatch by_image = match_service_image(*module, program);
    if (by_image == ServiceMatch::this_program) return by_image;
    // Started from this installation's program path, it runs what lay there
    // then, whatever lies there now: an older program handing over.
    std::string started;
    if (platform::process_start_path(pid, &started).ok() && same_image_path(started, program)) {
        return ServiceMatch::this_program;
    }
    return by_image;
}

bool runs_service_program(int pid) {
    return match_service_process(pid, service_exe_path()) == ServiceMatch::this_program;
}

bool runs_older_program(int pid, const std::string &program, const ServiceState *state) {
    platform::FileIdentity installed;
    if (!platform::file_identity(program, &installed).ok()) return false;
    platform::FileIdentity running;
    if (platform::process_image_identity(pid, &running).ok()) return !(running == installed);
    if (state != nullptr && state->pid == pid && state->program_file_known) return !(state->program_file == installed);
    return false;
}

bool installed_after(const std::string &program, const std::string &other_image) {
    std::int64_t mine = 0;
    std::int64_t theirs = 0;
    if (!platform::file_placed_time(program, &mine).ok()) return false;
    if (!platform::file_placed_time(other_image, &theirs).ok()) return true;
    return mine > theirs;
}

bool serves_this_installation(int pid) {
    std::string image;
    const std::string program = service_exe_path();
    switch (match_service_process(pid, program, &image)) {
        case ServiceMatch::this_program: return true;
        case ServiceMatch::another_installation: return !installed_after(program, image);
        case ServiceMatch::none: return false;
    }
    return false;
}

}  // namespace rendezvous
