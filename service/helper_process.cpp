// The helper process: started through the operations API with the product
// directory current, and shut down before the service ends.
#include "helper_process.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "files.h"
#include "service_log.h"
#include "service_state.h"
#include "veyraks.h"
#include "veyratbs.h"

std::atomic<gemx_api_handle_t> helper_handle{0};

namespace {

const int kPathBuffer = 1024;

// The helper's life goes to the log, and its process id to the state
// file. A restart held back by the start limit is refused again on every
// call until the limit lets one through; the log says so once, and each
// refused call says it in its own line.
void on_helper_event(int event, int pid, const char *text) {
    static std::mutex mutex;
    static std::string last_refusal;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (event == GEMX_API_HELPER_NOT_STARTED) {
            if (last_refusal == text) return;
            last_refusal = text;
        } else {
            last_refusal.clear();
        }
    }
    log_event("%s", text);
    if (event == GEMX_API_HELPER_STARTED) publish_helper(pid);
    if (event == GEMX_API_HELPER_ENDED) publish_helper(0);
}

}  // namespace

platform::Status enter_product_directory() {
    char product[kPathBuffer] = {0};
    tbs_product_dir(product, 0);
    platform::Status entered = platform::change_directory(product);
    if (entered.ok()) return entered;
    const char root[] = {platform::kPathSeparator, '\0'};
    // The root can always be entered; were it not, the service would stay
    // in its program's folder, where it was started.
    (void)platform::change_directory(root);
    return entered;
}

platform::Status start_helper(GEMXAPIS_Tracer &tracer) {
    tracer.writeTrace("Initializing the helper process for : %s", "pikal");
    char cwd[kPathBuffer];
    if (fileutl_getcwd(cwd, kPathBuffer) != 0) {
        tracer.writeTrace("Failed to get current working directory");
        return platform::Status(platform::Errc::system, 0, "the current directory cannot be read");
    }
    // The helper finds its own files from the product directory. A product
    // directory that cannot be entered leaves the helper to start from the
    // service's own directory, where it says what it misses.
    char product[kPathBuffer] = {0};
    tbs_product_dir(product, 0);
    const platform::Status entered = platform::change_directory(product);
    if (!entered.ok()) tracer.writeTrace("the product directory cannot be entered: %s", entered.message().c_str());
    gemx_api_set_helper_listener(on_helper_event);
    gemx_api_handle_t handle = helper_handle.load();
    const int result = gemx_api_initialize(&handle);
    if (result != 0) {
        tracer.writeTrace("Initialize failed ");
        return platform::Status(platform::Errc::system, 0,
                                std::string("the helper process did not start: ") + gemx_api_result_text(result));
    }
    helper_handle.store(handle);
    const platform::Status back = platform::change_directory(cwd);
    if (!back.ok()) tracer.writeTrace("the previous directory cannot be entered again: %s", back.message().c_str());
    return platform::Status();
}

bool stop_helper(GEMXAPIS_Tracer &tracer) {
    // The termination handler's thread and the listener may end the service
    // at the same moment: the first shuts the helper down, and the other
    // waits until that is done, so neither ends the process halfway
    // through. Never destroyed: a thread may still ask while the process
    // exits.
    static std::mutex *const stopping = new std::mutex;
    std::lock_guard<std::mutex> hold(*stopping);
    gemx_api_handle_t handle = helper_handle.exchange(0);
    if (handle == 0) return false;
    tracer.writeTrace("Killing the helper gemx process");
    gemx_api_uninitialize(&handle);
    tracer.writeTrace("Killed the helper gemx process");
    return true;
}

void stop_helper_and_exit(GEMXAPIS_Tracer &tracer, int status) {
    if (stop_helper(tracer)) GEMXAPIS_Tracer::close_file();
    // Workers may still be running: ending without running static
    // destructors keeps them from touching torn-down state on the way out.
    std::fflush(nullptr);
    std::_Exit(status);
}
