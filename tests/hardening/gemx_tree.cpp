// The end-to-end fixture of a product tree with the gemx client: see
// gemx_tree.h.
#include "gemx_tree.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "processes.h"

namespace fs = std::filesystem;

namespace service_test {

// Ends every process still running from the tree, services and helpers alike.
void GemxTree::TearDown() {
    for (int pid : kestrin_test::processes_running_from(tree_.root())) kestrin_test::stop_process(pid);
}

kestrin_test::RunResult GemxTree::gemx(const std::vector<std::string> &args, const std::string &trace_dir,
                                       int timeout_ms) {
    // An empty trace_dir leaves the variable unset for this call. The variable is restored when
    // the ScopedEnv leaves scope after the run.
    kestrin_test::ScopedEnv trace("KESTRIN_GEMXBRIDGE_TRACE_DIR", trace_dir.empty() ? nullptr : trace_dir.c_str());
    return kestrin_test::run_program(tree_.client_program(), args, work_.path(), timeout_ms);
}

// A process counts as a service when its image file name equals the service program's name.
// Processes whose path cannot be read are left out.
std::vector<int> GemxTree::services() {
    std::vector<int> found;
    for (int pid : kestrin_test::processes_running_from(tree_.root())) {
        std::string path;
        if (platform::process_image_path(pid, &path).ok() &&
            fs::path(path).filename() == fs::path(tree_.service_program()).filename()) {
            found.push_back(pid);
        }
    }
    return found;
}

int GemxTree::pid_in_file() {
    // Only a regular file is read: a FIFO a test put there would block.
    std::error_code ec;
    if (!fs::is_regular_file(fs::symlink_status(env_.pid_file(), ec))) return 0;
    // atoi takes the leading number, so "1234\n" gives 1234, and text without a number gives 0.
    return std::atoi(kestrin_test::read_file(env_.pid_file()).c_str());
}

// Both conditions are checked in one pass, retried for at most 30000 ms.
bool GemxTree::one_service_named_by_the_pid_file() {
    return kestrin_test::wait_until(
        [&] {
            const std::vector<int> running = services();
            return running.size() == 1 && running[0] == pid_in_file();
        },
        30000);
}

// Counts the files in the trace folder named "gemxapis_log_…", one for each service process that
// traced.
std::size_t GemxTree::services_started() {
    std::size_t count = 0;
    for (const auto &entry : fs::directory_iterator(env_.trace_dir())) {
        if (entry.path().filename().string().rfind("gemxapis_log_", 0) == 0) ++count;
    }
    return count;
}

std::vector<std::string> GemxTree::service_trace(int pid) { return read_lines(env_.trace_file(pid)); }

std::string GemxTree::service_log_path() const {
    return env_.user_tmpdir() + kestrin_test::separator() + "gemx_pkl_service.log";
}

std::vector<std::string> GemxTree::service_log() {
    // Only a regular file is read: a FIFO a test put there would block.
    std::error_code ec;
    // An absent log, or anything but a regular file at its path, gives no lines.
    if (!fs::is_regular_file(fs::symlink_status(service_log_path(), ec))) return {};
    return read_lines(service_log_path());
}

// Rereads the whole log on each try and succeeds on the first line holding any of the texts, for
// at most 30000 ms.
bool GemxTree::service_log_has_one_of(const std::vector<std::string> &texts) {
    return kestrin_test::wait_until(
        [&] {
            for (const std::string &line : service_log()) {
                for (const std::string &text : texts) {
                    if (line.find(text) != std::string::npos) return true;
                }
            }
            return false;
        },
        30000);
}

}  // namespace service_test
