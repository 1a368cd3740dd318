// What keeps a long-lived service reachable and alone: a watch that looks
// after its endpoint, its pid file and its program file once a second, and
// the way it gives way to another service of the same user.
//
// The holder of the endpoint is the one service that should run. Where the
// pipe is a socket file, that is the service whose socket lies at the
// address; where several servers may serve one pipe name, it is the service
// the pid file names. A service that finds another live holder gives way:
// it stops taking clients, lets the calls in flight finish, shuts its
// helper down and exits with 0.
//
// An upgrade in place (a new program file put where the service's program
// was) is noticed here too: the service starts the new program once, which
// takes the endpoint over, and then gives way to it. A program file that
// has gone and stays gone (the installation removed) ends the service the
// same way, as does a file of another kind at its socket's path: nobody
// could reach it any more.
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "files.h"
#include "gemxapis.h"
#include "pipe.h"
#include "processes.h"
#include "rendezvous.h"
#include "service_internal.h"

namespace {

// How often the watch looks.
const auto kWatchPeriod = std::chrono::milliseconds(1000);

// How many looks in a row must find the program file gone before the
// installation counts as removed: an upgrade that renames the old file
// aside before it puts the new one in place leaves the path empty for a
// moment only. With the watch's period, a removed service ends within
// about four seconds.
const int kMissingLooksForRemoval = 3;

// How long a service giving way waits for its calls in flight. A client
// that never reads its answer would otherwise keep an unreachable service
// alive for ever.
const auto kDrainLimit = std::chrono::seconds(30);

// The calls in flight, and the wait for them to end.
struct Workers {
    std::mutex mutex;
    std::condition_variable done;
    int in_flight = 0;
};

// What the watch knows of this service; written once before it starts.
struct Watch {
    std::string address;
    std::string program;                // own program path
    platform::FileIdentity image;       // the program file this process runs
    bool image_known = false;
    platform::FileIdentity started;     // the program file a successor was started from
    bool successor_started = false;
    int missing_looks = 0;              // looks in a row that found no program file
    std::string last_problem;           // traced once until it changes
};

// The lifecycle's state, made once and never destroyed: the watch's thread
// and the workers may still run while the process exits.
struct State {
    Workers workers;
    Watch watch;
};

State &state() {
    static State *instance = new State;
    return *instance;
}

Watch &watch() { return state().watch; }

// The pid the pid file at place names, or 0 when nothing but a regular
// file naming a process lies there.
int pid_in_file(const ServicePlace &place) {
    int pid = 0;
    return read_pid_file(place, &pid).ok() && pid > 0 ? pid : 0;
}

// Traces a problem the watch cannot mend, once until it changes.
void trace_problem(const std::string &problem) {
    if (problem == watch().last_problem) return;
    watch().last_problem = problem;
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "watch");
    tracer.writeTrace("%s", problem.c_str());
}

// Traces why and stops taking clients: the listener then lets the calls
// in flight finish, shuts the helper down and exits with 0.
void stop_taking_clients(const std::string &why) {
    {
        GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "watch");
        tracer.writeTrace("%s", why.c_str());
    }
    platform::stop_accepting(watch().address);
}

// The service gives way to holder.
void give_way(int holder) {
    stop_taking_clients("the pipe is held by service " + std::to_string(holder) + "; giving way");
}

// The service ends for the reason given.
void end_service(const std::string &why) { stop_taking_clients(why + "; ending"); }

// Looks after a socket endpoint: made again when it has gone, given up
// when another live service holds it. True when the service gives way.
bool watch_socket() {
    const platform::Status status = platform::check_endpoint(watch().address);
    if (status.ok() || (status.code() != platform::Errc::no_endpoint && status.code() != platform::Errc::replaced)) {
        return false;
    }
    platform::AccessPolicy policy;
    if (!owner_access_policy(&policy)) return false;
    int holder = 0;
    if (status.code() == platform::Errc::replaced &&
        platform::live_server_pid(watch().address, policy, &holder).ok() && holder > 0) {
        give_way(holder);
        return true;
    }
    locate_service();  // makes the folder again when it has gone
    const platform::Status restored = platform::restore_endpoint(watch().address, policy);
    if (restored.ok()) {
        GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "watch");
        tracer.writeTrace("pipe %s made again (%s)", watch().address.c_str(), status.message().c_str());
        watch().last_problem.clear();
        write_pid_file();
        return false;
    }
    if (restored.code() == platform::Errc::in_use &&
        platform::live_server_pid(watch().address, policy, &holder).ok() && holder > 0) {
        give_way(holder);
        return true;
    }
    // A file of another kind may be the user's: it is never removed, and
    // with it in the way nobody can reach this service any more.
    if (restored.code() == platform::Errc::not_a_socket) {
        end_service("pipe " + watch().address + " cannot be made again: " + restored.message());
        return true;
    }
    trace_problem("pipe " + watch().address + " cannot be made again: " + restored.message());
    return false;
}

// Looks after the pid file: it names the holder. Where the pid file decides
// who holds the pipe, a service it does not name gives way to the live
// service of this program it names. True when the service gives way.
bool watch_pid_file() {
    const int self = platform::current_pid();
    // Looking up the place makes the private folder again (private, 0700)
    // when it has gone.
    const ServicePlace place = locate_service();
    const int named = pid_in_file(place);
    if (named == self) return false;
    if (!platform::kPipeIsSocketFile && named > 0) {
        switch (match_service_process(named, watch().program)) {
            case ServiceMatch::this_program:
                give_way(named);
                return true;
            case ServiceMatch::another_installation:
                // A service of another installation serves the same pipe
                // name: the file is left to it rather than written back
                // and forth.
                return false;
            case ServiceMatch::none:
                break;
        }
    }
    // Whatever lies there (a stale file, a link, a FIFO, another process's
    // id) is replaced by a new file of this service's own.
    const platform::Status written = replace_pid_file(place, self);
    if (written.ok()) {
        GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "watch");
        tracer.writeTrace("pid file named %d; written again", named);
        watch().last_problem.clear();
    } else {
        trace_problem("pid file cannot be written: " + written.message());
    }
    return false;
}

// Starts the program now at this service's path, once for each new file
// put there: it takes the endpoint over from this service. A path that
// stays empty means the installation was removed: the service ends. True
// when it does.
bool watch_program_file() {
    if (!watch().image_known || watch().program.empty()) return false;
    platform::FileIdentity now;
    const platform::Status looked = platform::file_identity(watch().program, &now);
    if (looked.code() == platform::Errc::not_found) {
        if (++watch().missing_looks < kMissingLooksForRemoval) return false;
        end_service("program file " + watch().program + " removed");
        return true;
    }
    watch().missing_looks = 0;
    if (!looked.ok() || now == watch().image) return false;
    if (watch().successor_started && now == watch().started) return false;
    watch().started = now;
    watch().successor_started = true;
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "watch");
    tracer.writeTrace("program file %s replaced; starting the new program", watch().program.c_str());
    const platform::Status started = platform::launch_hidden(watch().program);
    if (!started.ok()) tracer.writeTrace("the new program could not be started: %s", started.message().c_str());
    return false;
}

// The watch's thread: one look a second until the service gives way.
void watch_thread(void *) {
    for (;;) {
        std::this_thread::sleep_for(kWatchPeriod);
        if (platform::kPipeIsSocketFile && watch_socket()) return;
        if (watch_pid_file()) return;
        if (watch_program_file()) return;
    }
}

}  // namespace

bool start_watch(const std::string &address) {
    watch().address = address;
    platform::own_program_path(&watch().program);
    watch().image_known = platform::own_program_identity(&watch().image).ok();
    return platform::start_detached_thread(watch_thread, nullptr).ok();
}

bool holder_runs_a_replaced_program(int holder) {
    std::string own;
    platform::own_program_path(&own);
    if (match_service_process(holder, own) != ServiceMatch::this_program) return false;
    platform::FileIdentity theirs, mine;
    return platform::process_image_identity(holder, &theirs).ok() && platform::own_program_identity(&mine).ok() &&
           !(theirs == mine);
}

void worker_started() {
    Workers &w = state().workers;
    std::lock_guard<std::mutex> lock(w.mutex);
    ++w.in_flight;
}

void worker_finished() {
    Workers &w = state().workers;
    std::lock_guard<std::mutex> lock(w.mutex);
    if (--w.in_flight == 0) w.done.notify_all();
}

void give_way_and_exit() {
    int left = 0;
    {
        Workers &w = state().workers;
        std::unique_lock<std::mutex> lock(w.mutex);
        w.done.wait_for(lock, kDrainLimit, [&w] { return w.in_flight == 0; });
        left = w.in_flight;
    }
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "give_way_and_exit");
    if (left > 0) tracer.writeTrace("%d calls still in flight; ending without them", left);
    stop_helper_and_exit(tracer, 0);
}
