// The service that serves a place, looked for thoroughly: what gemx status
// and stop ask. Apart from the evidence a call uses, so that a call's code
// links nothing of the pipe's server side.
#include <string>

#include "pipe.h"
#include "service_records.h"
#include "service_verdict.h"

namespace rendezvous {

bool find_serving_service(const ServicePlace &place, const Installation &self, ServingService *service) {
    *service = ServingService();
    const auto judged = [&](int pid, Known serves_place) {
        service->pid = pid;
        service->verdict = judge_process(pid, place, self, ProcessEvidence::Look::thorough, &service->standing,
                                         serves_place, &service->program);
        return !service->verdict.ok() || service->standing != Standing::not_ours;
    };
    // Where several servers may serve one pipe, the pid file names the one
    // that holds it; one that is none of ours leaves the pipe to tell.
    int named = 0;
    if (!platform::PipeInstance::one_server_per_address() && read_pid_file(place, &named).ok() && named > 0 &&
        judged(named, Known::unknown)) {
        return true;
    }
    int live = 0;
    if (live_server(place, &live).ok() && live > 0 && judged(live, Known::yes)) return true;
    *service = ServingService();
    return false;
}

}  // namespace rendezvous
