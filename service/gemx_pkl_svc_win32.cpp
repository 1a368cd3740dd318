// The service program's core: start-up, pid file, pipe listener and helper
// start, termination, the connection worker and request dispatch.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>


#include "files.h"
#include "gemx_protocol.h"
#include "gemxapis.h"
#include "processes.h"
#include "rendezvous.h"
#include "service_internal.h"
#include "veyraks.h"
#include "veyratbs.h"

std::atomic<gemx_api_handle_t> helper_handle{0};

namespace {

const int kPathBuffer = 1024;
const std::size_t kReadBuffer = 4096;

// The pause before a connect that follows a failed one.
const int kConnectRetryPauseMs = 50;

// Starts the helper process with the product directory current, then makes
// the previous directory current again. False, after a trace line, when
// the current directory cannot be read or the helper does not start; the
// product directory then stays current.
bool start_helper(GEMXAPIS_Tracer &tracer) {
    tracer.writeTrace("Initializing the helper process for : %s", "pikal");
    char cwd[kPathBuffer];
    if (fileutl_getcwd(cwd, kPathBuffer) != 0) {
        tracer.writeTrace("Failed to get current working directory");
        return false;
    }
    char product[kPathBuffer] = {0};
    tbs_product_dir(product, 0);
    platform::change_directory(product);
    gemx_api_handle_t handle = helper_handle.load();
    if (gemx_api_initialize(&handle) != 0) {
        tracer.writeTrace("Initialize failed ");
        return false;
    }
    helper_handle.store(handle);
    platform::change_directory(cwd);
    return true;
}

// Creates an instance of the service pipe at address with the pipe's
// owner-only access, looked up anew for every instance; when another live
// server holds the address, *holder gets its process id (0 when unknown).
// With take_over, the instance takes the address from that server instead.
platform::Status create_instance(const std::string &address, platform::PipeInstance *instance,
                                 int *holder = nullptr, bool take_over = false) {
    platform::AccessPolicy policy;
    if (!owner_access_policy(&policy)) {
        return platform::Status(platform::Errc::invalid, 0, "no owner-only security attributes");
    }
    if (take_over) return platform::PipeInstance::take_over(address, policy, instance);
    return platform::PipeInstance::create(address, policy, instance, holder);
}

// A worker's thread: serves one connection and counts it out of the calls
// in flight.
void serve_connection(void *block) {
    com_worker(block);
    worker_finished();
}

// The response text for a result.
std::string make_response(int result) {
    std::string response = response_start_tag;
    response += std::to_string(result);
    response += response_end_tag;
    return response;
}

}  // namespace

int service_main() {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "gemx_pkl_svc_win32", "main");
    platform::install_termination_handler(cleanup);
    // Where no termination signal can reach the service (Windows), a stop
    // request of the same user (gemx stop, an installer) has the same
    // effect: the service's named event, which only that user can open,
    // runs cleanup.
    listen_for_stop_requests(cleanup);
    const ServicePlace place = locate_service();
    if (!replace_pid_file(place, platform::current_pid()).ok()) {
        tracer.writeTrace("create of lock file failed");
        return -1;
    }
    platform::PipeInstance instance;
    int holder = 0;
    platform::Status created = create_instance(place.address, &instance, &holder);
    if (created.code() == platform::Errc::in_use && holder_runs_a_replaced_program(holder)) {
        // This program was put in place of the one the running service was
        // started from: it takes the pipe over, and the old service, which
        // finds its socket replaced, gives way once its calls are done.
        tracer.writeTrace("taking the pipe over from service %d, which runs a replaced program", holder);
        created = create_instance(place.address, &instance, nullptr, true);
        if (created.ok()) write_pid_file();
    }
    if (!created.ok()) {
        tracer.writeTrace("Could not create launcher request pipe\n");
        tracer.writeTrace("%s", created.message().c_str());
        // Where only one server can hold the pipe, another service of this
        // user already serves it. The pid file is handed back to that one:
        // left naming this ending process, it would make every later call
        // launch yet another service that cannot serve.
        if (holder > 0) replace_pid_file(place, holder);
        return -1;
    }
    bool last_connect_failed = false;
    bool watching = false;
    for (;;) {
        if (helper_handle.load() == 0 && !start_helper(tracer)) return -1;
        // The watch starts once the service is sure to serve: a start-up
        // that fails before lets the process end with nothing left running.
        if (!watching) {
            watching = true;
            if (!start_watch(place.address)) tracer.writeTrace("the pipe's watch could not be started");
        }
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
        create_instance(place.address, &next);
        if (connected) {
            auto *block = new (std::nothrow) platform::PipeInstance(std::move(instance));
            if (!block) {
                tracer.writeTrace("Out of memory \n");
                return -1;
            }
            worker_started();
            if (!platform::start_detached_thread(serve_connection, block).ok()) {
                // No worker will answer: closing the connection at once lets
                // the client's read fail instead of waiting for ever.
                delete block;
                worker_finished();
            }
        }
        // An instance whose connect failed is closed by the assignment below.
        instance = std::move(next);
        if (!instance.valid()) {
            tracer.writeTrace("Could not create launcher request pipe\n");
            return -1;
        }
    }
}

bool write_pid_file() { return replace_pid_file(locate_service(), platform::current_pid()).ok(); }

void cleanup(int signal) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "gemx_pkl_svc_win32", "cleanup");
    stop_helper_and_exit(tracer, signal);
}

void stop_helper_and_exit(GEMXAPIS_Tracer &tracer, int status) {
    gemx_api_handle_t handle = helper_handle.load();
    if (handle != 0) {
        tracer.writeTrace("Killing the helper gemx process");
        gemx_api_uninitialize(&handle);
        helper_handle.store(handle);
        tracer.writeTrace("Killed the helper gemx process");
        GEMXAPIS_Tracer::close_file();
    }
    // Workers may still be running: ending without running static
    // destructors keeps them from touching torn-down state on the way out.
    std::fflush(nullptr);
    std::_Exit(status);
}

void com_worker(void *block) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "gemx_pkl_svc_win32", "com_worker");
    std::unique_ptr<platform::PipeInstance> instance(static_cast<platform::PipeInstance *>(block));
    int result = 1;
    bool too_large = false;
    try {
        std::string message = read_request(*instance, &too_large);
        if (too_large) {
            tracer.writeTrace("request larger than %u bytes refused", static_cast<unsigned>(kRequestLimit));
        } else {
            result = proc_req(message);
        }
    } catch (const std::bad_alloc &) {
        // A request that cannot be held or handled costs only its own answer.
        tracer.writeTrace("Out of memory \n");
        result = 1;
    } catch (...) {
        // Nothing a request causes may end the process: an exception would
        // otherwise leave this detached thread and terminate the service.
        tracer.writeTrace("unexpected failure while processing request");
        result = 1;
    }
    std::string response = make_response(result);
    instance->write(response.data(), response.size());
    // Where ending the connection would throw the answer away, wait until
    // the client has read it. After a refused oversize request the client
    // may still be writing the rest: waiting for it to read the answer
    // would wait for ever, so the connection is ended at once and its
    // write fails. Where the answer outlives the connection, a wait would
    // only keep this thread and the client's close busy.
    if (platform::kDisconnectDropsUnread && !too_large) instance->flush();
    instance->disconnect();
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

int proc_req(std::string message) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "gemx_pkl_svc_win32", "proc_req");
    std::string content;
    if (extract_tagged(message, request_start_tag, request_end_tag, content)) {
        tracer.writeTrace("Error in processing request");
        return 1;
    }
    std::string op_text;
    std::int32_t op = 0;
    if (extract_tagged(content, op_id_start_tag, op_id_end_tag, op_text) || convert_decimal(op_text, &op) != 0) {
        tracer.writeTrace("Error in processing op");
        return 1;
    }
    std::string args;
    if (extract_tagged(content, args_start_tag, args_end_tag, args)) {
        tracer.writeTrace("Error in processing args");
        return 1;
    }
    std::string cwd;
    if (extract_tagged(content, cwd_start_tag, cwd_end_tag, cwd)) {
        tracer.writeTrace("Error in processing cwd");
        return 1;
    }
    const gemx_api_handle_t handle = helper_handle.load();
    switch (op) {
        case gemx_op_none:
            return 0;
        case gemx_op_deliver:
            return deliver(handle, args, cwd);
        case gemx_op_find_merge:
            return find_merge(handle);
        case gemx_op_history:
            return history(handle, args, cwd);
        case gemx_op_rebase:
            return rebase(handle, args, cwd);
        case gemx_op_update:
            return update(handle, args, cwd);
        case gemx_op_vtree:
            return vtree(handle, args, cwd);
        default:
            tracer.writeTrace("Unknown operation called");
            return 1;
    }
}
