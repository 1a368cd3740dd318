// The library's export: one operation handed to the launcher service.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bridge_internal.h"
#include "gemx_protocol.h"
#include "gemxbridge_tracer.h"
#include "log_text.h"
#include "veyraks.h"

namespace {

const int kCwdBuffer = 1024;

// The public header lists the ids for client programs written in C; they
// are the protocol's.
static_assert(int{GEMX_OP_NONE} == gemx_op_none && int{GEMX_OP_DELIVER} == gemx_op_deliver &&
                  int{GEMX_OP_FIND_MERGE} == gemx_op_find_merge && int{GEMX_OP_HISTORY} == gemx_op_history &&
                  int{GEMX_OP_REBASE} == gemx_op_rebase && int{GEMX_OP_UPDATE} == gemx_op_update &&
                  int{GEMX_OP_VTREE} == gemx_op_vtree,
              "the public header's operation ids differ from the protocol's");

// Why the calling thread's last call failed, when the bridge knows: for
// gemx_ui_last_failure. Each thread has its own, so calls on other
// threads never change what one thread reads.
thread_local std::string last_failure;

// The body of invoke_gemx_ui; the export wraps it so no exception leaves
// the library.
int invoke(int client_kind, int op_id, const char *args) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "gemxbridge", "invoke_gemx_ui");
    Call call = Call::here();
    int result = 1;
    std::string request;
    std::string response;
    if (!init_gemx_service(client_kind, &call)) {
        tracer.writeTrace("Unable to get hold of gemx_<client>_service");
    } else {
        request = construct_request(op_id, args);
        response.clear();
        int sent = send_data_win32(request, response, client_kind, &call);
        bool held = true;
        // The pid file named another place's service: this place's own is
        // started now, and the request goes to it.
        if (!sent && call.stale) {
            held = init_gemx_service(client_kind, &call);
            if (held) {
                sent = send_data_win32(request, response, client_kind, &call);
            } else {
                tracer.writeTrace("Unable to get hold of gemx_<client>_service");
            }
        }
        if (held && !sent) tracer.writeTrace("error in named pipe communication");
        if (sent) result = process_response(response);
    }
    last_failure = call.failure;
    // The log closes while this scope is still open, so the entry point's
    // Exiting line is never written and later calls in the process are not
    // traced.
    GEMXBRIDGE_Tracer::close_file();
    return result;
}

}  // namespace

std::string construct_request(int op_id, const char *args) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "gemxbridge", "construct_request");
    // The cwd field is left out when the current directory cannot be read.
    char cwd[kCwdBuffer];
    return build_request(op_id, args, fileutl_getcwd(cwd, kCwdBuffer) == 0 ? cwd : nullptr);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the texts are copies the callee owns.
int process_response(std::string response) {
    GEMXBRIDGE_Tracer tracer("gemxbridge", "gemxbridge", "process_response");
    std::int32_t result = 1;
    switch (parse_response(response, &result)) {
        case response_fault::response_ok: return result;
        case response_fault::no_response: tracer.writeTrace("error while reading response"); return 1;
        case response_fault::empty_value: tracer.writeTrace("Empty response string"); return 1;
        case response_fault::bad_value: tracer.writeTrace("invalid response value"); return 1;
    }
    return 1;
}

int GEMXBRIDGE_CALL invoke_gemx_ui(int client_kind, int op_id, const char *args) {
    try {
        return invoke(client_kind, op_id, args);
    } catch (...) {
        // Only an exhausted heap can throw here; the caller gets a failure.
        GEMXBRIDGE_Tracer::close_file();
        return 1;
    }
}

size_t GEMXBRIDGE_CALL gemx_ui_last_failure(char *buffer, size_t size) {
    const std::string &reason = last_failure;
    if (buffer != nullptr && size > 0) {
        // Cut short, the text ends at a character's start, never inside a
        // UTF-8 sequence.
        const std::size_t n = rendezvous::utf8_cut(reason, size - 1);
        std::memcpy(buffer, reason.data(), n);
        buffer[n] = '\0';
    }
    return reason.size();
}
