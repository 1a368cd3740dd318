// The service's pid file and state file, kept up to date.
#include "service_state.h"

#include <mutex>
#include <string>

#include "files.h"
#include "kestrin_version.h"
#include "log_text.h"
#include "processes.h"
#include "service_log.h"
#include "service_records.h"

namespace {

// The facts, and the lock that keeps two writers from putting an older
// state in place after a newer one. Never destroyed: helper events may
// come while the process exits.
struct Published {
    std::mutex mutex;
    rendezvous::ServiceState state;
};

Published &published() {
    static Published *instance = new Published;
    return *instance;
}

// Writes the state as it stands; the caller holds the lock.
void write_locked(const rendezvous::ServiceState &state) {
    if (state.pid == 0) return;  // not started yet: nothing to tell
    // A state file that cannot be written costs only what gemx status can
    // tell; the watch writes it again when it finds it missing.
    (void)rendezvous::replace_state_file(rendezvous::locate_service(), state);
}

}  // namespace

const std::string &own_program() {
    // Never destroyed: the watch may ask while the process exits.
    static const std::string *program = [] {
        auto *path = new std::string;
        // Without a start path the program's own image path names it.
        if (!platform::own_start_path(path).ok()) (void)platform::own_program_path(path);
        return path;
    }();
    return *program;
}

rendezvous::Installation own_installation() { return rendezvous::Installation{own_program(), KESTRIN_VERSION}; }

bool state_file_present() {
    platform::FileKind kind = platform::FileKind::none;
    return !platform::file_kind(rendezvous::service_state_path(rendezvous::locate_service()), &kind).ok() ||
           kind != platform::FileKind::none;
}

platform::Status write_pid_file(const rendezvous::ServicePlace &place, int pid) {
    platform::Status written = rendezvous::replace_pid_file(place, pid);
    if (written.ok()) return written;
    const std::string why = written.os_error() != 0 ? platform::os_error_text(written.os_error()) : written.message();
    return platform::Status(written.code(), written.os_error(),
                            "cannot write the pid file in " + place.folder + ": " + why);
}

void publish_service_started(const std::string &program) {
    const std::string started = rendezvous::log_stamp_now();
    std::lock_guard<std::mutex> lock(published().mutex);
    rendezvous::ServiceState &state = published().state;
    state.pid = platform::current_pid();
    state.version = KESTRIN_VERSION;
    state.program = program;
    state.started = started;
    state.program_file_known = platform::own_program_identity(&state.program_file).ok();
    write_locked(state);
}

void publish_helper(int pid) {
    std::lock_guard<std::mutex> lock(published().mutex);
    published().state.helper_pid = pid;
    write_locked(published().state);
}

void publish_service_state() {
    std::lock_guard<std::mutex> lock(published().mutex);
    write_locked(published().state);
}
