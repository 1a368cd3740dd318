// The connection worker and the dispatch of a request to its operation's
// adapter.
#include "worker.h"

#include <cstring>
#include <memory>
#include <new>

#include "call_failure.h"
#include "gemx_protocol.h"
#include "helper_process.h"
#include "operations.h"

namespace {

const std::size_t kReadBuffer = 4096;

// How each way a request can be malformed is told in the trace, and why
// the call failed in the log.
struct FaultWords {
    const char *trace;
    const char *reason;
};

FaultWords fault_words(request_fault fault) {
    switch (fault) {
        case request_fault::no_request: return {"Error in processing request", "it is not a request of the protocol"};
        case request_fault::bad_op_id: return {"Error in processing op", "its operation id is not a number"};
        case request_fault::no_args: return {"Error in processing args", "it has no argument string"};
        case request_fault::no_cwd: return {"Error in processing cwd", "it has no caller's directory"};
        case request_fault::request_ok: break;
    }
    return {"", ""};
}

// Hands the request to its operation's adapter and returns its answer.
int dispatch(const gemx_request &request, gemx_api_handle_t handle, GEMXAPIS_Tracer &tracer) {
    switch (request.op_id) {
        case gemx_op_none: return 0;
        case gemx_op_deliver: return deliver(handle, request.args, request.cwd);
        case gemx_op_find_merge: return find_merge(handle);
        case gemx_op_history: return history(handle, request.args, request.cwd);
        case gemx_op_rebase: return rebase(handle, request.args, request.cwd);
        case gemx_op_update: return update(handle, request.args, request.cwd);
        case gemx_op_vtree: return vtree(handle, request.args, request.cwd);
        default:
            tracer.writeTrace("Unknown operation called");
            note_call_failure("a bad request: no operation has id %d", static_cast<int>(request.op_id));
            return 1;
    }
}

}  // namespace

void com_worker(void *block) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "gemx_pkl_svc_win32", "com_worker");
    std::unique_ptr<platform::PipeInstance> instance(static_cast<platform::PipeInstance *>(block));
    int result = 1;
    bool too_large = false;
    std::string message;
    try {
        message = read_request(*instance, &too_large);
        if (too_large) {
            tracer.writeTrace("request larger than %u bytes refused", static_cast<unsigned>(kRequestLimit));
            note_call_failure("a bad request: larger than %u bytes", static_cast<unsigned>(kRequestLimit));
        } else {
            result = proc_req(message);
        }
    } catch (const std::bad_alloc &) {
        // A request that cannot be held or handled costs only its own answer.
        tracer.writeTrace("Out of memory \n");
        note_call_failure("out of memory while serving it");
        result = 1;
    } catch (...) {
        // Nothing a request causes may end the process: an exception would
        // otherwise leave this detached thread and terminate the service.
        tracer.writeTrace("unexpected failure while processing request");
        note_call_failure("an unexpected failure while serving it");
        result = 1;
    }
    // The log line is written before the answer, so a client that reads the
    // log right after its failed call finds the reason there. A connection
    // that sent nothing made no call (a look whether a server lives at the
    // address, a client that gave up): it leaves no line.
    if (result != 0) {
        if (!message.empty() || too_large) {
            // Only a failing call asks who its client is.
            int caller = 0;
            if (!instance->peer_pid(&caller).ok()) caller = 0;
            log_call_failure(caller);
        } else {
            forget_call_record();
        }
    }
    const std::string response = build_response(result);
    // A client that has gone gets no answer; what is left is to end the
    // connection, which the lines below do either way.
    (void)instance->write(response.data(), response.size());
    // After a refused oversize request the client may still be writing the
    // rest: waiting for it to read the answer would wait for ever, so the
    // connection is ended at once and its write fails. Otherwise the
    // client gets the answer before the connection ends.
    // Neither can fail in a way the worker could mend: the connection ends.
    if (too_large) {
        (void)instance->disconnect();
    } else {
        (void)instance->finish();
    }
    instance->close();
}

std::string read_request(platform::PipeInstance &instance, bool *too_large) {
    std::string message;
    std::size_t total = 0;
    *too_large = false;
    char buffer[kReadBuffer];
    for (;;) {
        std::memset(buffer, 0, sizeof buffer);
        std::size_t got = 0;
        bool message_done = false;
        if (!instance.read(buffer, kReadBuffer - 1, &got, &message_done).ok()) return message;
        buffer[got] = '\0';
        total += got;
        if (total > kRequestLimit) {
            *too_large = true;
            return std::string();
        }
        message.append(buffer, std::strlen(buffer));
        if (message_done) return message;
    }
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the texts are copies the callee owns.
int proc_req(std::string message) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "gemx_pkl_svc_win32", "proc_req");
    gemx_request request;
    const request_fault fault = parse_request(message, &request);
    if (fault != request_fault::request_ok) {
        const FaultWords words = fault_words(fault);
        tracer.writeTrace("%s", words.trace);
        note_call_failure("a bad request: %s", words.reason);
        return 1;
    }
    const int result = dispatch(request, helper_handle.load(), tracer);
    // The operation is named only for a call that failed: a call that
    // succeeds leaves the thread's record untouched (see call_failure.h).
    if (result != 0) note_call_operation(operation_name(request.op_id));
    return result;
}
