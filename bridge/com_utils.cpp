// The pipe client: one connection per call, one request, one answer.
#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "bridge_internal.h"
#include "gemx_protocol.h"
#include "gemxbridge_tracer.h"
#include "pipe.h"
#include "service_records.h"
#include "service_verdict.h"

namespace {

const int kWaitAttempts = 25;
const unsigned kWaitTimeoutMs = 10000;
const unsigned kPauseSeconds = 5;
const std::size_t kAnswerBuffer = 4096;

// How often a pause looks whether the pipe has come, and how long that look
// may wait for a free instance.
const auto kPauseStep = std::chrono::milliseconds(50);
const unsigned kReadyProbeMs = 1;

// Replaced by tests only; read by every call, from whatever thread.
std::atomic<PauseFunction> pause_function{pause_until_pipe_ready};

// True for a failure to reach the pipe that no waiting can mend: an
// address that cannot be a pipe's, or a file of another kind in its place
// (never removed, since it may be the user's).
bool beyond_waiting(const platform::Status &status) {
    return status.code() == platform::Errc::not_a_socket || status.code() == platform::Errc::path_too_long ||
           status.code() == platform::Errc::invalid;
}

// Whether service pid, found by the pid file while no pipe at all is at
// place, serves another place: the verdict, told that it does not serve
// this place's pipe unless the place's record is its own.
bool serves_another_place(int pid, const rendezvous::ServicePlace &place) {
    rendezvous::ServiceState record;
    const rendezvous::Known here = rendezvous::state_of(place, pid, &record) ? rendezvous::Known::unknown
                                                                             : rendezvous::Known::no;
    rendezvous::Standing standing = rendezvous::Standing::not_ours;
    return rendezvous::judge_process(pid, place, rendezvous::this_installation(),
                                     rendezvous::ProcessEvidence::Look::quick, &standing, here)
               .ok() &&
           standing == rendezvous::Standing::not_ours;
}

}  // namespace

void set_pause_function(PauseFunction fn) { pause_function.store(fn ? fn : pause_until_pipe_ready); }

bool pause_until_pipe_ready(unsigned int seconds, const std::function<bool()> &pipe_ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(kPauseStep);
        if (pipe_ready()) return true;
    }
    return false;
}

int send_data_win32(const std::string &request, std::string &response, int client_kind, Call *call) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "com_utils", "send_data_win32");
    (void)client_kind;  // every client kind has the same pipe
    Call own;
    if (call == nullptr) {
        own = Call::here();
        call = &own;
    }
    const rendezvous::ServicePlace &place = call->place;
    platform::PipeClient pipe(place.address, rendezvous::client_access_policy());

    // A freshly launched service has no pipe yet, nor has a running one for
    // the moment after its socket was removed: the waits and pauses give it
    // time to make one. A pause ends as soon as the pipe is there, with the
    // connection its look made, so nobody waits longer than needed.
    for (int attempt = 0; attempt < kWaitAttempts; ++attempt) {
        const platform::Status waited = pipe.wait(kWaitTimeoutMs);
        if (waited.ok()) break;
        if (beyond_waiting(waited)) {
            tracer.writeTrace("the service cannot be reached: %s", waited.message().c_str());
            break;
        }
        // No pipe at all at this place, while the pid file named a running
        // service: one that serves this place keeps its record here and
        // makes its pipe again within a second; one that does not (another
        // place's, named by a stale pid file) never will, and this place's
        // own service is started at once instead of waited for.
        if (attempt == 0 && waited.code() == platform::Errc::no_endpoint && call->found_pid > 0 && !call->stale &&
            serves_another_place(call->found_pid, place)) {
            tracer.writeTrace("service %d, named by the pid file, serves no pipe of this place", call->found_pid);
            call->stale = true;
            return 0;
        }
        if (pause_function.load()(kPauseSeconds, [&pipe] { return pipe.wait(kReadyProbeMs).ok(); })) break;
    }
    if (!pipe.open().ok()) {
        tracer.writeTrace("Unable to obtain pipe %s", place.pipe_name.c_str());
        return 0;
    }
    std::size_t written = 0;
    if (!pipe.write(request.data(), request.size(), &written).ok()) {
        tracer.writeTrace("error encountered while writing request to pipe");
        return 0;
    }
    char buffer[kAnswerBuffer];
    std::memset(buffer, 0, sizeof buffer);
    std::size_t got = 0;
    if (!pipe.read(buffer, kAnswerBuffer - 1, &got).ok()) {
        tracer.writeTrace("error encountered while reading response from pipe");
        return 0;
    }
    buffer[got] = '\0';
    response.assign(buffer);  // up to the first NUL
    return 1;
}
