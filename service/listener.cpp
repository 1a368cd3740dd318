// The service's start-up, its pipe listener and its ends: it writes the pid
// file, makes the pipe, starts the helper and the watch, then hands every
// connection to a worker thread of its own until the service ends.
#include "listener.h"

#include <chrono>
#include <new>
#include <string>
#include <thread>

#include "call_failure.h"
#include "calls_in_flight.h"
#include "files.h"
#include "helper_process.h"
#include "kestrin_version.h"
#include "pipe.h"
#include "processes.h"
#include "service_control.h"
#include "service_log.h"
#include "service_state.h"
#include "service_verdict.h"
#include "watch.h"
#include "worker.h"

namespace {

// The pause before a connect that follows a failed one.
const int kConnectRetryPauseMs = 50;

// How long a service giving way waits for its calls in flight. A client
// that never reads its answer would otherwise keep an unreachable service
// alive for ever.
const auto kDrainLimit = std::chrono::seconds(30);

// Creates an instance of the service pipe at address with the pipe's
// owner-only access, looked up anew for every instance; when another live
// server holds the address, *holder gets its process id (0 when unknown).
// With take_over, the instance takes the address from that server instead.
platform::Status create_instance(const std::string &address, platform::PipeInstance *instance, int *holder = nullptr,
                                 bool take_over = false) {
    platform::AccessPolicy policy;
    platform::Status owner = rendezvous::owner_access_policy(&policy);
    if (!owner.ok()) return owner;
    if (take_over) return platform::PipeInstance::take_over(address, policy, instance);
    return platform::PipeInstance::create(address, policy, instance, holder);
}

// A worker's thread: serves one connection and counts it out of the calls
// in flight.
void serve_connection(void *block) {
    com_worker(block);
    call_finished();
}

// Gives way for good: waits (bounded) for the calls in flight, shuts the
// helper down and ends the process with 0.
[[noreturn]] void give_way_and_exit() {
    const int left = wait_for_calls_in_flight(kDrainLimit);
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "lifecycle", "give_way_and_exit");
    if (left > 0) {
        tracer.writeTrace("%d calls still in flight; ending without them", left);
        log_event("%d calls still in flight; ending without them", left);
    }
    log_event("service ended");
    stop_helper_and_exit(tracer, 0);
}

// What stands in the way of this service's start-up when another service
// of this user holds the pipe and keeps it.
platform::Status served_by(int holder) {
    return platform::Status(platform::Errc::in_use, 0, "the pipe is served by service " + std::to_string(holder));
}

// What this service does about holder, the live server that holds the pipe
// it was to make: true when it takes the pipe over (holder runs an older
// file of this installation's program, or another installation's that this
// one outranks). Otherwise holder keeps the pipe; *reason then says why
// this service does not start when holder is none of ours (empty when it
// is one, or the verdict cannot tell: it keeps serving all the same).
bool takes_over_from(const rendezvous::ServicePlace &place, int holder, std::string *reason) {
    rendezvous::Standing standing = rendezvous::Standing::not_ours;
    std::string image;
    const platform::Status verdict = rendezvous::judge_process(holder, place, own_installation(),
                                                               rendezvous::ProcessEvidence::Look::thorough, &standing,
                                                               rendezvous::Known::yes, &image);
    reason->clear();
    if (!verdict.ok()) {
        log_event("the pipe is held by process %d, which cannot be told apart: %s", holder, verdict.message().c_str());
        return false;
    }
    switch (standing) {
        case rendezvous::Standing::handing_over:
        case rendezvous::Standing::outranked: return true;
        case rendezvous::Standing::current:
        case rendezvous::Standing::this_program:
        case rendezvous::Standing::outranks_us: return false;
        case rendezvous::Standing::not_ours:
            *reason = "the pipe is held by process " + std::to_string(holder) + " (" +
                      (image.empty() ? std::string("its program unknown") : image) +
                      "), which is no service of this user's installations; it is left alone";
            return false;
    }
    return false;
}

// The pipe, made or taken over: the first instance into *instance. A
// service that the verdict has this one take over from gives the pipe up;
// any other service that holds it keeps it, gets the pid file back, and is
// named in *holder; a holder that is no service of ours keeps it too, and
// this service does not start.
platform::Status make_the_pipe(GEMXAPIS_Tracer &tracer, const rendezvous::ServicePlace &place,
                               platform::PipeInstance *instance, int *holder) {
    platform::Status created = create_instance(place.address, instance, holder);
    std::string refused;
    if (created.code() == platform::Errc::in_use && *holder > 0 && takes_over_from(place, *holder, &refused)) {
        // This program was put in place of the one the running service was
        // started from, or is another installation's that outranks it: it
        // takes the pipe over, and the old service, which finds its socket
        // replaced, gives way once its calls are done.
        tracer.writeTrace("taking the pipe over from service %d, which runs a replaced program", *holder);
        log_event("taking the pipe over from service %d, which runs a replaced program", *holder);
        created = create_instance(place.address, instance, nullptr, true);
        if (created.ok()) *holder = 0;
    }
    if (created.ok()) return created;
    tracer.writeTrace("Could not create launcher request pipe\n");
    tracer.writeTrace("%s", created.message().c_str());
    if (!refused.empty()) {
        log_event("%s; not starting", refused.c_str());
        *holder = 0;
        return platform::Status(created.code(), created.os_error(), refused);
    }
    log_event("the pipe cannot be made; not starting: %s", created.message().c_str());
    if (*holder <= 0) {
        return platform::Status(created.code(), created.os_error(), "the pipe cannot be made: " + created.message());
    }
    // Where only one server can hold the pipe, another service of this
    // user already serves it. The pid file is made to name that one: a
    // call that found it naming nobody (it was removed, say) launched this
    // service, and every later call would launch another. A pid file that
    // cannot be written costs later calls a launch each, nothing more.
    (void)write_pid_file(place, *holder);
    return served_by(*holder);
}

// Start-up, in this order: the pipe, the state file, the helper, the
// watch, the pid file. ok once the service serves; otherwise why not, and
// *holder names the service that serves the pipe in this one's place when
// that is why. The pid file comes once the service is sure to serve: a pid
// file naming a live service that then fails would send every call that
// found it into the pipe client's schedule, waiting for a pipe that never
// comes. A start-up that fails leaves nothing running: the helper is
// stopped again. Without its watch a service would never give way, make
// its socket again or hand over after an upgrade: one whose watch cannot
// start does not start, and says why, so that the next call starts a
// sound one.
platform::Status start_up(GEMXAPIS_Tracer &tracer, const rendezvous::ServicePlace &place,
                          platform::PipeInstance *instance, int *holder) {
    *holder = 0;
    const std::string &program = own_program();
    log_event("service %s started: %s", KESTRIN_VERSION, program.c_str());
    platform::Status made = make_the_pipe(tracer, place, instance, holder);
    if (!made.ok()) return made;
    // Only a service that holds the pipe tells about itself: one that ends
    // above would leave a state file naming a process that has gone in
    // place of the running service's.
    publish_service_started(program);
    keep_parser_messages();
    platform::Status helper = start_helper(tracer);
    if (!helper.ok()) {
        log_event("%s; not starting", helper.message().c_str());
        return helper;
    }
    const platform::Status watch = start_watch(place.address);
    if (!watch.ok()) {
        tracer.writeTrace("the pipe's watch could not be started");
        tracer.writeTrace("%s", watch.message().c_str());
        log_event("the pipe's watch cannot be started; not starting: %s", watch.message().c_str());
        stop_helper(tracer);
        return platform::Status(watch.code(), watch.os_error(),
                                "the pipe's watch cannot be started: " + watch.message());
    }
    platform::Status written = write_pid_file(place, platform::current_pid());
    if (!written.ok()) {
        tracer.writeTrace("create of lock file failed");
        log_event("the pid file cannot be written; not starting: %s", written.detail().c_str());
        stop_helper(tracer);
        return written;
    }
    return platform::Status();
}

// The listener: hands every connection to a worker thread of its own, and
// keeps one unconnected instance waiting. Returns -1 when no next instance
// can be made; gives way (and ends) once the watch has stopped its
// instances from taking clients.
int serve(GEMXAPIS_Tracer &tracer, const rendezvous::ServicePlace &place, platform::PipeInstance instance) {
    bool last_connect_failed = false;
    for (;;) {
        const platform::Status status = instance.connect();
        // Another service holds the pipe now: this one gives way. The
        // instance no client took goes at once, so none connects to it
        // while the calls in flight finish.
        if (status.code() == platform::Errc::stopped) {
            instance.close();
            give_way_and_exit();
        }
        const bool connected = status.ok();
        if (!connected && last_connect_failed) {
            // Connects that keep failing (no descriptors left, say) would
            // otherwise turn this loop into a busy spin.
            std::this_thread::sleep_for(std::chrono::milliseconds(kConnectRetryPauseMs));
        }
        last_connect_failed = !connected;
        // The next instance is made before the connected one goes to its
        // worker: a fast worker could otherwise close the only instance, and
        // a client arriving in that moment would find no pipe at all (on
        // POSIX the listening socket goes with the last instance) and pay
        // the bridge's full pause.
        platform::PipeInstance next;
        const platform::Status next_made = create_instance(place.address, &next);
        if (connected) {
            auto *block = new (std::nothrow) platform::PipeInstance(std::move(instance));
            if (!block) {
                tracer.writeTrace("Out of memory \n");
                return -1;
            }
            call_started();
            if (!platform::start_detached_thread(serve_connection, block).ok()) {
                // No worker will answer: closing the connection at once lets
                // the client's read fail instead of waiting for ever.
                delete block;
                call_finished();
            }
        }
        // An instance whose connect failed is closed by the assignment below.
        instance = std::move(next);
        if (!next_made.ok()) {
            tracer.writeTrace("Could not create launcher request pipe\n");
            tracer.writeTrace("%s", next_made.message().c_str());
            return -1;
        }
    }
}

}  // namespace

int service_main(platform::StartChannel &starter, const platform::Status &directory) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "gemx_pkl_svc_win32", "main");
    if (!directory.ok()) {
        tracer.writeTrace("the product directory cannot be entered: %s", directory.message().c_str());
        log_event("the product directory cannot be entered; running from the root: %s", directory.message().c_str());
    }
    // A service that cannot be asked to end still serves; the trace says
    // why it will not end cleanly when asked.
    const platform::Status handler = platform::install_termination_handler(cleanup);
    if (!handler.ok()) tracer.writeTrace("the termination handler cannot be installed: %s", handler.message().c_str());
    // Where no termination signal can reach the service (Windows), a stop
    // request of the same user (gemx stop, an installer) has the same
    // effect: the service's named event, which only that user can open,
    // runs cleanup.
    const platform::Status stop_requests = rendezvous::listen_for_stop_requests(cleanup);
    if (!stop_requests.ok()) {
        tracer.writeTrace("stop requests cannot be listened for: %s", stop_requests.message().c_str());
    }
    const rendezvous::ServicePlace place = rendezvous::locate_service();
    platform::PipeInstance instance;
    int holder = 0;
    const platform::Status started = start_up(tracer, place, &instance, &holder);
    if (!started.ok()) {
        // The starter learns why at once, and the call that started this
        // service fails with that reason instead of waiting for a pipe
        // that will not come; or, when another service serves, goes there.
        if (holder > 0) {
            rendezvous::report_another_serves(starter, holder, started.detail());
        } else {
            rendezvous::report_start_failed(starter, started.detail());
        }
        return -1;
    }
    rendezvous::report_serving(starter);
    return serve(tracer, place, std::move(instance));
}

void cleanup(int signal) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "gemx_pkl_svc_win32", "cleanup");
    log_event("asked to stop (signal %d); ending", signal);
    stop_helper_and_exit(tracer, signal);
}
