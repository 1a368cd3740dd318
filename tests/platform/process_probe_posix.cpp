/*
 * Gathers, from inside a started process, how it was started on a system with /proc: parent,
 * session and group ids, the descriptors it inherited, where descriptors 0 to 2 point, and its
 * blocked and ignored signal masks. start_facts joins these as "key=value" lines, using three
 * /proc helpers that each return a fixed word such as "none" or "unknown" when they cannot read.
 * termination_blocked_here reads only the calling thread's mask.
 */
#include "process_probe.h"

#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <memory>

namespace probe {

namespace {

std::string link_target(const std::string &link) {
    char buf[4096];
    // readlink does not add a terminating null, so only the n bytes it returns are used; a
    // descriptor that is not open gives "none".
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string("none") : std::string(buf, static_cast<std::size_t>(n));
}

// The descriptors above 2 that this process holds, as "3,7"; the
// directory stream used for the walk is left out.
std::string open_descriptors() {
    std::unique_ptr<DIR, int (*)(DIR *)> dir(opendir("/proc/self/fd"), &closedir);
    // The deleter closes the stream on every return; without /proc the answer is "unknown".
    if (!dir) return "unknown";
    std::string list;
    int own = dirfd(dir.get());
    while (struct dirent *entry = readdir(dir.get())) {
        // Skips the "." and ".." entries.
        if (entry->d_name[0] == '.') continue;
        int fd = std::atoi(entry->d_name);
        if (fd <= 2 || fd == own) continue;
        if (!list.empty()) list += ',';
        list += entry->d_name;
    }
    return list;
}

// The masks of /proc/self/status ("SigBlk", "SigIgn") as hex text.
std::string status_field(const std::string &field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            // The value starts after "Field:" and its padding; a field with nothing after it gives
            // an empty string, and a missing field or unreadable file gives "unknown".
            std::size_t start = line.find_first_not_of(" \t", field.size() + 1);
            return start == std::string::npos ? std::string() : line.substr(start);
        }
    }
    return "unknown";
}

}  // namespace

std::string start_facts() {
    std::string facts;
    facts += "ppid=" + std::to_string(getppid()) + "\n";
    facts += "sid=" + std::to_string(getsid(0)) + "\n";
    facts += "pgid=" + std::to_string(getpgrp()) + "\n";
    facts += "fds=" + open_descriptors() + "\n";
    for (int fd = 0; fd <= 2; ++fd)
        facts += "fd" + std::to_string(fd) + "=" + link_target("/proc/self/fd/" + std::to_string(fd)) + "\n";
    facts += "sigblk=" + status_field("SigBlk") + "\n";
    facts += "sigign=" + status_field("SigIgn") + "\n";
    return facts;
}

int termination_blocked_here() {
    sigset_t current;
    // A null new set only reads the thread's mask and leaves it unchanged.
    if (pthread_sigmask(SIG_BLOCK, nullptr, &current) != 0) return -1;
    // An error from sigismember counts as not blocked.
    return sigismember(&current, SIGTERM) == 1 ? 1 : 0;
}

}  // namespace probe
