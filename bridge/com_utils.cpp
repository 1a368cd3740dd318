// The pipe client: one connection per call, one request, one answer.
#include <cstring>
#include <string>

#include "bridge_internal.h"
#include "gemx_protocol.h"
#include "gemxbridge_tracer.h"
#include "pipe.h"
#include "service_endpoint.h"
#include "veyraks.h"
#include "veyrant.h"

namespace {

const int kWaitAttempts = 25;
const unsigned kWaitTimeoutMs = 10000;
const unsigned kPauseSeconds = 5;
const std::size_t kAnswerBuffer = 4096;
const int kPathBuffer = 1024;

unsigned int real_sleep(unsigned int seconds) { return sleep(seconds); }

SleepFunction sleep_function = real_sleep;

}  // namespace

void set_sleep_function(SleepFunction fn) { sleep_function = fn ? fn : real_sleep; }

std::string pipe_base_name_for(int /*client_kind*/) { return pipe_base_name; }

int send_data_win32(const std::string &request, std::string &response, int client_kind) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "com_utils", "send_data_win32");
    char tmpdir[kPathBuffer] = {0};
    fileutl_get_tmpdir(0, tmpdir, kPathBuffer - 1, 0);
    const ServiceEndpoint endpoint = service_endpoint(pipe_base_name_for(client_kind), tmpdir);
    platform::AccessPolicy policy;
    owner_access_policy(&policy);
    platform::PipeClient pipe(endpoint.address, policy);

    // A freshly launched service has no pipe yet: the waits and pauses give
    // it time to make one.
    for (int attempt = 0; attempt < kWaitAttempts; ++attempt) {
        if (pipe.wait(kWaitTimeoutMs).ok()) break;
        sleep_function(kPauseSeconds);
    }
    if (!pipe.open().ok()) {
        tracer.writeTrace("Unable to obtain pipe %s", endpoint.pipe_name.c_str());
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
