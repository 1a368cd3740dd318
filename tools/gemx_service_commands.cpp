// gemx status, stop and doctor: see gemx_service_commands.h.
#include "gemx_service_commands.h"

#include <cstdio>
#include <string>
#include <vector>

#include "files.h"
#include "gemx_doctor.h"
#include "gemx_json.h"
#include "gemx_log.h"
#include "kestrin_version.h"
#include "service_control.h"
#include "service_place.h"
#include "service_records.h"
#include "service_verdict.h"

namespace gemx {

namespace {

// How long stop waits for the service to end (it stops its helper first).
constexpr unsigned kStopWaitMs = 10000;

// The standing's name in JSON, kept stable for scripts.
const char *standing_key(rendezvous::Standing standing) {
    switch (standing) {
        case rendezvous::Standing::current: return "current";
        case rendezvous::Standing::handing_over: return "handing_over";
        case rendezvous::Standing::this_program: return "this_program";
        case rendezvous::Standing::outranks_us: return "outranks_us";
        case rendezvous::Standing::outranked: return "outranked";
        case rendezvous::Standing::not_ours: return "not_ours";
    }
    return "not_ours";
}

// Whether the log's rotation is kept from it: a directory lies where the
// previous log goes (the service then empties the log in place each time
// it fills).
bool log_cannot_rotate(const rendezvous::ServicePlace &place) {
    platform::FileKind kind = platform::FileKind::none;
    return platform::file_kind(rendezvous::previous_service_log_path(place), &kind).ok() &&
           kind == platform::FileKind::directory;
}

// How the running service's program stands to this installation's, in
// the verdict's words: the
// installed program; an older one still handing over to it after an
// upgrade; this installation's, where which of its files cannot be told;
// another installation's, which serves this one's calls or which this
// one's next call takes over from.
std::string program_standing(const rendezvous::ServingService &service) {
    using rendezvous::Standing;
    if (!service.verdict.ok()) {
        return "what it is to this installation cannot be told: " + printable(service.verdict.message());
    }
    switch (service.standing) {
        case Standing::current: return "the installed program";
        case Standing::handing_over: return "an older program, handing over to the installed one";
        case Standing::this_program: return "this installation's program";
        case Standing::outranks_us: return "another installation's program, which serves this one's calls too";
        case Standing::outranked:
            return "another installation's program, which this installation's next call takes over from";
        case Standing::not_ours: break;
    }
    return rendezvous::describe(service.standing);
}

// The log's line of gemx status: where it is, and that it cannot rotate
// when a directory lies where its previous file goes (the service then
// empties it in place each time it fills).
void print_log_place(const rendezvous::ServicePlace &place) {
    std::printf("  log: %s\n", printable(rendezvous::service_log_path(place)).c_str());
    if (log_cannot_rotate(place)) {
        std::printf(
            "  log: it cannot rotate: %s; each time it fills it is emptied in place\n",
            printable(platform::lies_at(platform::FileKind::directory, rendezvous::previous_service_log_path(place)))
                .c_str());
    }
}

// gemx status as lines: what the running service tells about itself, or
// that none runs; both name the log.
int status_text() {
    const rendezvous::ServicePlace place = rendezvous::locate_service();
    rendezvous::ServingService service;
    if (!rendezvous::find_serving_service(place, rendezvous::this_installation(), &service)) {
        std::printf("gemx_pkl_service is not running\n");
        print_log_place(place);
        return kExitNotRunning;
    }
    std::printf("gemx_pkl_service is running: pid %d, program %s\n", service.pid, printable(service.program).c_str());
    rendezvous::ServiceState state;
    const platform::Status read = rendezvous::read_state_file(place, &state);
    const bool told = read.ok() && state.pid == service.pid;
    // The state file is the service's, but anyone could have written it:
    // its texts are printed by the log's rule, and the helper it names is
    // shown only when that process runs the helper program.
    if (told) {
        std::printf("  version: %s, %s\n", printable(state.version).c_str(), program_standing(service).c_str());
        std::printf("  started: %s\n", printable(state.started).c_str());
        if (state.helper_pid > 0 && rendezvous::runs_helper_program(state.helper_pid)) {
            std::printf("  helper: pid %d\n", state.helper_pid);
        } else if (state.helper_pid > 0) {
            std::printf("  helper: none running (the state file names pid %d, which runs no helper)\n",
                        state.helper_pid);
        } else {
            std::printf("  helper: none running\n");
        }
    } else {
        std::printf("  %s\n", program_standing(service).c_str());
        const std::string why = read.ok() ? "it belongs to another process" : read.message();
        std::printf("  (its state file tells nothing: %s)\n", printable(why).c_str());
    }
    print_log_place(place);
    return 0;
}

// gemx status --json: one object (keys in the manual page).
int status_json() {
    const rendezvous::ServicePlace place = rendezvous::locate_service();
    rendezvous::ServingService service;
    const bool runs = rendezvous::find_serving_service(place, rendezvous::this_installation(), &service);
    JsonWriter json;
    json.boolean("running", runs);
    if (runs) {
        json.number("pid", service.pid);
        json.text("program", service.program);
        if (service.verdict.ok()) {
            json.text("standing", standing_key(service.standing));
            json.null("standing_unknown_because");
        } else {
            json.null("standing");
            json.text("standing_unknown_because", service.verdict.message());
        }
        json.text("standing_words", program_standing(service));
        rendezvous::ServiceState state;
        if (rendezvous::state_of(place, service.pid, &state)) {
            json.text("version", state.version);
            json.text("started", state.started);
            if (state.helper_pid > 0 && rendezvous::runs_helper_program(state.helper_pid)) {
                json.number("helper_pid", state.helper_pid);
            } else {
                json.null("helper_pid");
            }
        } else {
            json.null("version");
            json.null("started");
            json.null("helper_pid");
        }
    }
    json.text("log", rendezvous::service_log_path(place));
    json.boolean("log_can_rotate", !log_cannot_rotate(place));
    json.text("installed_version", KESTRIN_VERSION);
    const std::string text = json.finish();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return runs ? 0 : kExitNotRunning;
}

}  // namespace

int stop_command() {
    bool was_running = false;
    const platform::Status stopped = rendezvous::stop_user_service(kStopWaitMs, &was_running);
    if (!was_running) {
        // Another installation's service may serve this one's calls: it is
        // that installation's to end, and said so.
        rendezvous::ServingService other;
        if (rendezvous::find_serving_service(rendezvous::locate_service(), rendezvous::this_installation(), &other)) {
            std::printf("gemx_pkl_service is not running from this installation; pid %d (%s), %s, is left alone\n",
                        other.pid, printable(other.program).c_str(), program_standing(other).c_str());
        } else {
            std::printf("gemx_pkl_service is not running\n");
        }
        return 0;
    }
    if (!stopped.ok()) {
        std::fprintf(stderr, "gemx: the service did not stop: %s\n", printable(stopped.message()).c_str());
        return kExitFailed;
    }
    std::printf("gemx_pkl_service stopped\n");
    return 0;
}

int status_command(bool json) { return json ? status_json() : status_text(); }

int doctor_command(const char *bin, bool json) {
    const std::vector<DoctorCheck> checks = run_doctor(bin);
    std::size_t failures = 0;
    for (const DoctorCheck &c : checks) failures += c.ok ? 0 : 1;
    std::string root = bin;
    const std::size_t slash = root.find_last_of("/\\");
    if (slash != std::string::npos) root.resize(slash);
    if (json) {
        JsonWriter out;
        out.boolean("ok", failures == 0);
        out.text("version", KESTRIN_VERSION);
        out.text("installation", root);
        out.open_array("checks");
        for (const DoctorCheck &c : checks) {
            out.open_object(nullptr);
            out.text("name", c.name);
            out.boolean("ok", c.ok);
            out.text("found", c.found);
            if (c.ok) {
                out.null("fix");
            } else {
                out.text("fix", c.fix);
            }
            out.close_object();
        }
        out.close_array();
        const std::string text = out.finish();
        std::fwrite(text.data(), 1, text.size(), stdout);
    } else {
        std::printf("gemx doctor %s: %s\n", KESTRIN_VERSION, printable(root).c_str());
        for (const DoctorCheck &c : checks) {
            std::printf("  %-4s  %s: %s\n", c.ok ? "ok" : "FAIL", c.name.c_str(), printable(c.found).c_str());
            if (!c.ok) std::printf("        to mend: %s\n", printable(c.fix).c_str());
        }
        if (failures == 0) {
            std::printf("all %zu checks hold\n", checks.size());
        } else {
            std::printf("%zu of %zu checks fail\n", failures, checks.size());
        }
    }
    return failures == 0 ? 0 : kExitFailed;
}

}  // namespace gemx
