// The evidence of the system about a process, for the verdict, and the
// live server of a place's pipe that a call may ask it of.
#include <mutex>
#include <string>

#include "files.h"
#include "pipe.h"
#include "processes.h"
#include "service_records.h"
#include "service_verdict.h"

namespace rendezvous {

namespace {

// The form of program that the process table reports, kept for the life of
// the process. A path that cannot be resolved keeps an empty form, which
// matches no process.
std::string kept_form(const std::string &program, bool fresh) {
    static std::mutex lock;
    static std::string kept_for;
    static std::string kept;
    std::lock_guard<std::mutex> hold(lock);
    if (fresh || kept.empty() || kept_for != program) {
        (void)platform::comparable_image_path(program, &kept);
        kept_for = program;
    }
    return kept;
}

}  // namespace

ProcessEvidence::ProcessEvidence(int pid, const ServicePlace &place, Look look, Known serves_place,
                                 std::string *image_path)
    : pid_(pid), place_(place), look_(look), serves_place_(serves_place), image_path_(image_path) {}

platform::Status ProcessEvidence::image(platform::ProcessImage *image) {
    platform::Status status = platform::process_image(pid_, image);
    if (image_path_ != nullptr) *image_path_ = image->path;
    return status;
}

platform::Status ProcessEvidence::start_path(std::string *path) { return platform::process_start_path(pid_, path); }

platform::Status ProcessEvidence::runs_file_at(const std::string &path, bool *same) {
    platform::FileIdentity running;
    // A process knows its own file also where the system cannot tell
    // another's (Windows keeps the one it started from).
    platform::Status status = pid_ == platform::current_pid() ? platform::own_program_identity(&running)
                                                              : platform::process_image_identity(pid_, &running);
    if (status.code() == platform::Errc::not_supported) {
        // The system cannot tell a process's image file from outside; the
        // service's own record names the file it runs.
        if (look_ == Look::quick) return status;
        if (!read_record() || !record_file_known_) {
            return platform::Status(platform::Errc::not_supported, 0,
                                    "the state file does not name the program file of process " + std::to_string(pid_));
        }
        running = record_file_;
        status = platform::Status();
    }
    if (!status.ok()) return status;
    platform::FileIdentity there;
    platform::Status looked = platform::file_identity(path, &there);
    if (looked.code() == platform::Errc::not_found) {
        // Nothing lies at the path: the process runs a file that has gone.
        *same = false;
        return platform::Status();
    }
    if (!looked.ok()) return looked;
    *same = running == there;
    return platform::Status();
}

platform::Status ProcessEvidence::version(std::string *version) {
    if (!read_record()) return platform::Status(platform::Errc::not_found, 0, "no record of its own");
    *version = record_version_;
    return platform::Status();
}

platform::Status ProcessEvidence::file_times(const std::string &path, platform::FileTimes *times) {
    return platform::file_times(path, times);
}

platform::Status ProcessEvidence::comparable(const std::string &path, bool fresh, std::string *form) {
    *form = kept_form(path, fresh);
    return form->empty() ? platform::Status(platform::Errc::not_found, 0, path) : platform::Status();
}

bool ProcessEvidence::read_record() {
    if (!record_read_) {
        record_read_ = true;
        ServiceState state;
        has_record_ = state_of(place_, pid_, &state);
        if (has_record_) {
            record_version_ = state.version;
            record_file_ = state.program_file;
            record_file_known_ = state.program_file_known;
        }
    }
    return has_record_;
}

platform::Status judge_process(int pid, const ServicePlace &place, const Installation &self, ProcessEvidence::Look look,
                               Standing *standing, Known serves_place, std::string *image) {
    if (image != nullptr) image->clear();
    ProcessEvidence evidence(pid, place, look, serves_place, image);
    return judge(evidence, self, standing);
}

bool runs_helper_program(int pid) {
    std::string image;
    if (!platform::process_image_path(pid, &image).ok()) return false;
    return same_image_path(file_name_of(image), std::string("gemx_helper") + platform::kExeSuffix);
}

platform::Status live_server(const ServicePlace &place, int *pid) {
    return platform::live_server_pid(place.address, client_access_policy(), pid);
}

}  // namespace rendezvous
