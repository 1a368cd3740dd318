// A look at processes from outside on POSIX (see test_process.h), through
// /proc.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "test_process.h"
#include "unique_fd.h"

namespace fs = std::filesystem;

namespace kestrin_test {

namespace {

// The state letter and parent of process pid from /proc/<pid>/stat; false
// when there is no such process (or no /proc). Read with plain read(): a
// process that is reaped during the read makes it fail with ESRCH, which a
// file stream would turn into an exception.
bool stat_of(int pid, char *state, int *ppid) {
    const platform::unique_fd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    std::string text;
    char chunk[512];
    for (;;) {
        const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    // The state follows the command name, which is in parentheses and may
    // itself hold blanks and parentheses.
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) return false;
    *state = text[close + 2];
    *ppid = std::atoi(text.c_str() + close + 4);
    return true;
}

bool has_ended(char state) { return state == 'Z' || state == 'X'; }

// The ids of every process in /proc.
std::vector<int> all_pids() {
    std::vector<int> pids;
    std::error_code ec;
    for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        char *rest = nullptr;
        const long pid = std::strtol(name.c_str(), &rest, 10);
        if (pid > 0 && *rest == '\0') pids.push_back(static_cast<int>(pid));
    }
    return pids;
}

// The program file of process pid, or "" when it cannot be read (as for a
// process that has ended).
std::string image_of(int pid) {
    std::error_code ec;
    const fs::path image = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
    return ec ? std::string() : image.string();
}

}  // namespace

bool process_cwd(int pid, std::string *dir) {
    char buf[4096];
    const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n < 0) return false;
    dir->assign(buf, static_cast<std::size_t>(n));
    return true;
}

bool process_running(int pid) {
    if (pid <= 0) return false;
    char state = 0;
    int ppid = 0;
    if (!stat_of(pid, &state, &ppid)) return ::kill(pid, 0) == 0;
    return !has_ended(state);
}

std::vector<int> child_processes(int parent_pid, const std::string &name) {
    std::vector<int> found;
    for (int pid : all_pids()) {
        char state = 0;
        int ppid = 0;
        if (!stat_of(pid, &state, &ppid) || ppid != parent_pid || has_ended(state)) continue;
        if (fs::path(image_of(pid)).filename() == name) found.push_back(pid);
    }
    return found;
}

std::vector<int> unreaped_children(int parent_pid) {
    std::vector<int> found;
    for (int pid : all_pids()) {
        char state = 0;
        int ppid = 0;
        if (stat_of(pid, &state, &ppid) && ppid == parent_pid && state == 'Z') found.push_back(pid);
    }
    return found;
}

int unreaped_child_count() {
    const int self = current_pid();
    int count = 0;
    for (int pid : all_pids()) {
        char state = 0;
        int ppid = 0;
        if (stat_of(pid, &state, &ppid) && ppid == self) ++count;
    }
    return count;
}

std::vector<int> processes_running_from(const std::string &dir) {
    std::error_code ec;
    std::string root = fs::weakly_canonical(dir, ec).string();
    if (root.empty()) root = dir;
    if (root.back() != '/') root += '/';
    std::vector<int> found;
    for (int pid : all_pids()) {
        const std::string image = image_of(pid);
        if (image.compare(0, root.size(), root) == 0 && process_running(pid)) found.push_back(pid);
    }
    return found;
}

int open_handle_count() {
    int count = 0;
    std::error_code ec;
    fs::directory_iterator it("/proc/self/fd", ec);
    if (ec) return -1;
    for (const fs::directory_iterator end; !ec && it != end; it.increment(ec)) ++count;
    return count - 1;  // the directory stream's own descriptor
}

}  // namespace kestrin_test
