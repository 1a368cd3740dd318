// The watch: once a second it looks after what keeps a long-lived service
// reachable and alone (its endpoint, its pid file and its program file),
// and when the service should end it stops taking clients; the listener
// then ends the service.
//
// The holder of the endpoint is the one service that should run. Where an
// address has one server at a time (a socket file), that is the service
// whose socket lies at the address; where several servers may serve one
// pipe name, it is the service the pid file names. A service that finds
// another live holder gives way.
//
// An upgrade in place (a new program file put where the service's program
// was) is noticed here too: the service starts the new program once, which
// takes the endpoint over, and then gives way to it. A program file that
// has gone and stays gone (the installation removed) ends the service the
// same way, as does a file of another kind at its socket's path, or a
// socket that cannot be made again for several looks in a row (its
// temporary directory removed for good): nobody could reach it any more.
#include "watch.h"

#include <chrono>
#include <string>
#include <thread>

#include "files.h"
#include "gemxapis.h"
#include "pipe.h"
#include "processes.h"
#include "service_control.h"
#include "service_log.h"
#include "service_records.h"
#include "service_state.h"
#include "service_verdict.h"

namespace {

// How often the watch looks.
const auto kWatchPeriod = std::chrono::milliseconds(1000);

// How many looks in a row must find the program file gone before the
// installation counts as removed: an upgrade that renames the old file
// aside before it puts the new one in place leaves the path empty for a
// moment only. With the watch's period, a removed service ends within
// about four seconds.
const int kMissingLooksForRemoval = 3;

// How many looks in a row may fail to make the socket again before the
// service gives up and ends: a moment without descriptors, or a cleaner
// that removes the temporary directory just before it is made again, lasts
// a look or two; a temporary directory that has gone for good leaves a
// service nobody can reach.
const int kUnmadeLooksForEnd = 5;

// What the watch knows of this service; written once before it starts.
struct Watch {
    std::string address;
    std::string program;             // own program path
    platform::FileIdentity started;  // the program file a successor was started from
    platform::FileIdentity own;      // the file this service runs
    bool own_known = false;
    bool successor_started = false;
    bool handed_over = false;  // a successor said it serves
    int missing_looks = 0;     // looks in a row that found no program file
    int unmade_looks = 0;      // looks in a row that could not make the socket again
    std::string last_problem;  // traced once until it changes
};

// Made once and never destroyed: the watch's thread may still run while
// the process exits.
Watch &watch() {
    static Watch *instance = new Watch;
    return *instance;
}

// The pid the pid file at place names, or 0 when nothing but a regular
// file naming a process lies there.
int pid_in_file(const rendezvous::ServicePlace &place) {
    int pid = 0;
    return rendezvous::read_pid_file(place, &pid).ok() && pid > 0 ? pid : 0;
}

// Traces a problem the watch cannot mend, once until it changes.
void trace_problem(const std::string &problem) {
    if (problem == watch().last_problem) return;
    watch().last_problem = problem;
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "watch");
    tracer.writeTrace("%s", problem.c_str());
    log_event("%s", problem.c_str());
}

// Traces why and stops taking clients: the listener then lets the calls
// in flight finish, shuts the helper down and exits with 0 (see
// start_watch).
void stop_taking_clients(const std::string &why) {
    {
        GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "watch");
        tracer.writeTrace("%s", why.c_str());
        log_event("%s", why.c_str());
    }
    platform::stop_accepting(watch().address);
}

// The service gives way to holder; the log says what holder is to this
// service's installation.
void give_way(int holder) {
    rendezvous::Standing standing = rendezvous::Standing::not_ours;
    const platform::Status verdict = rendezvous::judge_process(holder, rendezvous::locate_service(), own_installation(),
                                                               rendezvous::ProcessEvidence::Look::thorough, &standing);
    const std::string what = verdict.ok() ? rendezvous::describe(standing) : "it cannot be told: " + verdict.message();
    stop_taking_clients("the pipe is held by service " + std::to_string(holder) + " (" + what + "); giving way");
}

// The service ends for the reason given.
void end_service(const std::string &why) { stop_taking_clients(why + "; ending"); }

// Looks after the endpoint where it can vanish (a socket file): made again
// when it has gone, given up when another live service holds it. True
// when the service gives way or ends.
bool watch_socket() {
    const platform::Status status = platform::check_endpoint(watch().address);
    if (status.ok() || (status.code() != platform::Errc::no_endpoint && status.code() != platform::Errc::replaced)) {
        watch().unmade_looks = 0;
        return false;
    }
    platform::AccessPolicy policy;
    if (!rendezvous::owner_access_policy(&policy).ok()) return false;
    int holder = 0;
    if (status.code() == platform::Errc::replaced && platform::live_server_pid(watch().address, policy, &holder).ok() &&
        holder > 0) {
        give_way(holder);
        return true;
    }
    // A service that has handed over to its successor never makes the pipe
    // again: the successor that took it has ended since (asked to stop,
    // say), and an older program must not come back in its place.
    if (watch().handed_over) {
        end_service("pipe " + watch().address + " gone after the hand-over to the new program");
        return true;
    }
    rendezvous::locate_service();  // makes the folder again when it has gone
    const platform::Status restored = platform::restore_endpoint(watch().address, policy);
    if (restored.ok()) {
        GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "watch");
        tracer.writeTrace("pipe %s made again (%s)", watch().address.c_str(), status.message().c_str());
        log_event("pipe %s made again (%s)", watch().address.c_str(), status.message().c_str());
        watch().last_problem.clear();
        watch().unmade_looks = 0;
        // A folder removed took the pid and state files with it.
        // A pid file that cannot be written now is tried again at the
        // next look, which finds it missing.
        (void)write_pid_file(rendezvous::locate_service(), platform::current_pid());
        publish_service_state();
        return false;
    }
    if (restored.code() == platform::Errc::in_use && platform::live_server_pid(watch().address, policy, &holder).ok() &&
        holder > 0) {
        give_way(holder);
        return true;
    }
    // A file of another kind may be the user's: it is never removed, and
    // with it in the way nobody can reach this service any more.
    if (restored.code() == platform::Errc::not_a_socket) {
        end_service("pipe " + watch().address + " cannot be made again: " + restored.message());
        return true;
    }
    if (++watch().unmade_looks >= kUnmadeLooksForEnd) {
        end_service("pipe " + watch().address + " cannot be made again: " + restored.message() +
                    "; nobody can reach this service");
        return true;
    }
    trace_problem("pipe " + watch().address + " cannot be made again: " + restored.message());
    return false;
}

// What this service does about named, the live process the pid file names
// in its place where the pid file decides who holds the pipe: true when it
// gives way to it. It gives way to a service that serves this
// installation's calls (this installation's program, or another
// installation's that outranks this one), unless that one runs an older
// file of this program than this service does; it takes the pid file back
// from one it outranks, or that is none of ours. When the verdict cannot
// tell, *leave says to leave the file alone rather than write it back and
// forth with a service whose standing is not known.
bool gives_way_to(const rendezvous::ServicePlace &place, int named, bool *leave) {
    using rendezvous::Standing;
    *leave = false;
    const rendezvous::Installation self = own_installation();
    Standing theirs = Standing::not_ours;
    const platform::Status verdict =
        rendezvous::judge_process(named, place, self, rendezvous::ProcessEvidence::Look::thorough, &theirs);
    if (!verdict.ok()) {
        trace_problem("the pid file names process " + std::to_string(named) +
                      ", which cannot be told apart; leaving it: " + verdict.message());
        *leave = true;
        return false;
    }
    if (!rendezvous::serves_our_calls(theirs)) return false;
    if (theirs != Standing::handing_over) return true;
    Standing mine = Standing::not_ours;
    return !(rendezvous::judge_process(platform::current_pid(), place, self,
                                       rendezvous::ProcessEvidence::Look::thorough, &mine)
                 .ok() &&
             mine == Standing::current);
}

// Looks after the pid file: it names the holder. Where the pid file decides
// who holds the pipe (several servers may serve one name), a service it
// does not name gives way to the live service it names when the verdict
// says so (gives_way_to). True when the service gives way.
bool watch_pid_file() {
    const int self = platform::current_pid();
    // Looking up the place makes the private folder again (private, 0700)
    // when it has gone.
    const rendezvous::ServicePlace place = rendezvous::locate_service();
    const int named = pid_in_file(place);
    if (named == self) return false;
    if (!platform::PipeInstance::one_server_per_address() && named > 0) {
        bool leave = false;
        if (gives_way_to(place, named, &leave)) {
            give_way(named);
            return true;
        }
        if (leave) return false;
    }
    // The successor this service handed over to named itself in the pid
    // file and has ended since (asked to stop, say): an older program must
    // not come back in its place.
    if (watch().handed_over) {
        end_service("the pid file names no service after the hand-over to the new program");
        return true;
    }
    // Whatever lies there (a stale file, a link, a FIFO, another process's
    // id) is replaced by a new file of this service's own.
    const platform::Status written = write_pid_file(place, self);
    if (written.ok()) {
        GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "watch");
        tracer.writeTrace("pid file named %d; written again", named);
        log_event("pid file named %d; written again", named);
        // Whatever took the pid file (a removed folder, say) may have taken
        // the state file with it.
        publish_service_state();
        watch().last_problem.clear();
    } else {
        trace_problem("pid file cannot be written: " + written.message());
    }
    return false;
}

// Starts the program now at this service's path, once for each new file
// put there, when the verdict on this service is that it runs an older file
// of its program than the one at the path (an upgrade): the new program
// takes the endpoint over from this service. A path that stays empty means
// the installation was removed: the service ends. True when it does.
bool watch_program_file() {
    if (watch().program.empty()) return false;
    // Which file lies at the path, to start each new one once.
    platform::FileIdentity now;
    const platform::Status looked = platform::file_identity(watch().program, &now);
    if (looked.code() == platform::Errc::not_found) {
        if (++watch().missing_looks < kMissingLooksForRemoval) return false;
        end_service("program file " + watch().program + " removed");
        return true;
    }
    watch().missing_looks = 0;
    if (!looked.ok()) return false;
    // The file this service runs still lies there: no upgrade, and nothing
    // for the verdict to weigh.
    if (watch().own_known && now == watch().own) return false;
    if (watch().successor_started && now == watch().started) return false;
    rendezvous::Standing standing = rendezvous::Standing::not_ours;
    if (!rendezvous::judge_process(platform::current_pid(), rendezvous::locate_service(), own_installation(),
                                   rendezvous::ProcessEvidence::Look::thorough, &standing)
             .ok() ||
        standing != rendezvous::Standing::handing_over) {
        return false;
    }
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "watch");
    tracer.writeTrace("program file %s replaced; starting the new program", watch().program.c_str());
    log_event("program file %s replaced; starting the new program", watch().program.c_str());
    // The new program says once it serves (it has taken the pipe over, and
    // this service then gives way at the next look) or why it cannot; a
    // program that cannot serve leaves this one serving. One that could not
    // be run at all (a file still being written is busy) is tried again at
    // the next look; one that ran and failed is not, until another file is
    // put there.
    const rendezvous::ServiceStart started = rendezvous::start_service(watch().program, rendezvous::locate_service());
    switch (started.outcome) {
        case rendezvous::ServiceStart::Outcome::serving:
        case rendezvous::ServiceStart::Outcome::another_serves: watch().handed_over = true; break;
        case rendezvous::ServiceStart::Outcome::ended:
        case rendezvous::ServiceStart::Outcome::not_launched:
            tracer.writeTrace("the new program could not be started: %s", started.reason.c_str());
            log_event("the new program could not be started: %s", started.reason.c_str());
            if (started.outcome == rendezvous::ServiceStart::Outcome::not_launched) return false;
            break;
    }
    watch().started = now;
    watch().successor_started = true;
    return false;
}

// Writes the state file again when it has gone (an age-based cleaner of
// temporary files removes a file nobody has written for days): gemx
// status, and a call that finds no pipe here, read it.
void watch_state_file() {
    if (state_file_present()) return;
    publish_service_state();
    if (!state_file_present()) return;
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "watch");
    tracer.writeTrace("state file made again");
    log_event("state file made again");
}

// The watch's thread: one look a second until the service gives way.
void watch_thread(void *) {
    for (;;) {
        std::this_thread::sleep_for(kWatchPeriod);
        if (watch_socket()) return;
        if (watch_pid_file()) return;
        if (watch_program_file()) return;
        watch_state_file();
    }
}

}  // namespace

platform::Status start_watch(const std::string &address) {
    watch().address = address;
    watch().program = own_program();
    watch().own_known = platform::own_program_identity(&watch().own).ok();
    return platform::start_detached_thread(watch_thread, nullptr);
}
