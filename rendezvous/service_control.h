// Starting the service and asking it to end: the start-up handshake (its
// words are this file's; the platform carries them), the record of a
// failed start that calls waiting for a launch share, the stop request,
// and the service's side of each. Safe from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "processes.h"
#include "service_place.h"
#include "status.h"

namespace rendezvous {

// ---- starting the service ----------------------------------------------------
//
// A starter learns how the service's start went through the start-up
// channel (platform::launch_and_await_start): the service says it serves
// once it holds the pipe and its pid file names it and its helper runs;
// otherwise it says why it cannot and ends, or, when another service of
// this user already holds the pipe and keeps it, names that one and ends.
//
// The words: the variable KESTRIN_GEMX_START_CHANNEL in the service's
// environment hands it the channel; on the channel, "READY=1" says it
// serves, "STATUS=<reason>" why it cannot, "MAINPID=<pid>" which service
// serves in its place. Each is one line.

// The channel's variable and ready line, as the platform carries them.
const platform::StartWords &start_words();

// How long a starter waits for a new service to say it serves: a start-up
// takes tens of milliseconds natively and a fraction of a second under
// Wine, and this bound leaves room for a loaded machine many times over.
// A service that has neither said it serves nor ended by then never will
// in time: it is ended, with what it started (its helper, say), and the
// start fails ("it did not say it serves within 10 s").
inline constexpr unsigned kServiceStartWaitMs = 10000;

struct ServiceStart {
    enum class Outcome {
        serving,         // it serves: it holds the pipe and the pid file names it
        another_serves,  // another service of this user holds the pipe and keeps it
                         // (the verdict did not have it taken over); this one
                         // ended, and pid names the one that serves
        ended,           // it ended before it served, or was ended when it did not
                         // say it serves within kServiceStartWaitMs; reason says why
        not_launched,    // the program could not be run; reason says why
    };
    Outcome outcome = Outcome::not_launched;
    int pid = 0;  // the service started, or the one that serves instead
    // Why it did not serve, in the service's own words or the system's (its
    // loader's, with how the program ended), by the log's text rule.
    std::string reason;
};

// Starts program (a service program) hidden, with a start-up channel, and
// waits up to kServiceStartWaitMs for it to serve or end; one silent then
// is ended, and the start counts as ended. A service it
// names in its place is believed when the verdict (service_verdict.h) on
// that process, as the live server of place's pipe, finds a service of
// ours, or cannot tell; one that is none of ours makes the start a failed
// one.
ServiceStart start_service(const std::string &program, const ServicePlace &place);

// The service's side. take_start_channel takes the channel the starter
// handed over (an empty one when the service was started by hand); call it
// first thing in main. Then exactly one of: report_serving, once the
// service serves; report_start_failed, with why it cannot, before it ends;
// report_another_serves, naming the service that serves the pipe in its
// place, before it ends. Each closes the channel.
platform::StartChannel take_start_channel();
void report_serving(platform::StartChannel &channel);
void report_start_failed(platform::StartChannel &channel, const std::string &reason);
void report_another_serves(platform::StartChannel &channel, int pid, const std::string &reason);

// A start that failed, kept in the private folder so that the calls which
// waited for the launch lock meanwhile fail with its reason instead of
// starting a service of their own. Written by the launching call while it
// holds the lock, by rename (as the pid file); it stays until the next
// failed start replaces it. The time is the system clock's, in
// milliseconds since the epoch (start_clock_ms).
std::int64_t start_clock_ms();
platform::Status record_failed_start(const ServicePlace &place, const std::string &reason);

// The reason of the failed start recorded at since_ms or later, read as
// untrusted input (bounded, no link followed), by the log's text rule;
// false when there is none.
bool recent_failed_start(const ServicePlace &place, std::int64_t since_ms, std::string *reason);

// The last failed start recorded, whenever it was: when (*at_ms) and why;
// false when there is no record.
bool last_failed_start(const ServicePlace &place, std::int64_t *at_ms, std::string *reason);

// ---- asking the service to end -------------------------------------------------

// Ends this place's service of this installation the way the termination
// signal does (it shuts its helper down and exits with 15) and waits up
// to timeout_ms until it has gone. Only the process find_serving_service
// finds, running this installation's program (any file of it) and held on
// to from the verdict to the request, is asked to end: nothing else is
// ever signalled, another installation's service or another place's least
// of all. POSIX sends SIGTERM; Windows, where no such signal reaches
// another process, sets that service's own stop event, which names it.
// *was_running tells whether one ran. ok when it has gone or none ran;
// timed_out when it is still there; otherwise why it could not be asked.
platform::Status stop_user_service(unsigned timeout_ms, bool *was_running);

// The service's side of stop_user_service where a stop request is an
// event (Windows): starts a thread that calls handler(15) when this
// process's own stop event (Local\kestrin_gemx_pkl_service_stop_<login>_<its
// process id>) is set. ok where the termination signal does this instead
// (POSIX), with nothing started.
platform::Status listen_for_stop_requests(void (*handler)(int));

}  // namespace rendezvous
