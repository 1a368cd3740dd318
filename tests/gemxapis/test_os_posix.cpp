// The tests' OS services on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "test_os.h"
#include "unique_fd.h"

// posix_spawn is given this environment, so the child inherits the variables the test set before
// starting it.
extern char **environ;

namespace gemxapis_test {

const char kProgramSuffix[] = "";
const char kKilledEnd[] = "ended by signal 9";

namespace {

// The state letter and parent of process pid from /proc/<pid>/stat; false
// when there is no such process (or no /proc). Read with plain read(): a
// process that is reaped during the read makes it fail with ESRCH, which a
// file stream would turn into an exception.
bool stat_of(int pid, char *state, int *ppid) {
    // O_CLOEXEC keeps this descriptor out of any child spawned at the same time.
    platform::unique_fd fd(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return false;
    std::string text;
    char chunk[512];
    for (;;) {
        ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    // The command name in parentheses may itself hold ')' or spaces, so the last ')' is searched
    // for; in "12 (a) b) S 40 …" the state is 'S' at close+2 and the parent 40 starts at close+4.
    std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 4 >= text.size()) return false;
    *state = text[close + 2];
    *ppid = std::atoi(text.c_str() + close + 4);
    return true;
}

}  // namespace

bool process_running(int pid) {
    char state = 0;
    int ppid = 0;
    // Without /proc, signal 0 only probes whether the pid exists, so there a zombie counts as
    // running.
    if (!stat_of(pid, &state, &ppid)) return ::kill(pid, 0) == 0;
    return state != 'Z' && state != 'X';
}

int current_pid() { return static_cast<int>(::getpid()); }

// The pid > 0 check matters because kill with 0 or a negative pid signals a whole process group,
// and -1 signals every process it may.
bool kill_process(int pid) { return pid > 0 && ::kill(pid, SIGKILL) == 0; }

std::vector<int> unreaped_children(int parent_pid) {
    std::vector<int> found;
    DIR *dir = ::opendir("/proc");
    if (!dir) return found;
    while (dirent *entry = ::readdir(dir)) {
        char *end = nullptr;
        long pid = std::strtol(entry->d_name, &end, 10);
        // Skips non-numeric entries such as "self" and names with trailing characters.
        if (pid <= 0 || *end != '\0') continue;
        char state = 0;
        int ppid = 0;
        if (stat_of(static_cast<int>(pid), &state, &ppid) && ppid == parent_pid && state == 'Z')
            found.push_back(static_cast<int>(pid));
    }
    ::closedir(dir);
    return found;
}

namespace {

// A pipe whose ends close on exec; both ends invalid when it cannot be made.
struct Pipe {
    Pipe() {
        int fds[2];
        // Both ends close on exec; the dup2 actions in start_child make copies at 0 and 1 that
        // stay open in the child.
        if (::pipe2(fds, O_CLOEXEC) == 0) {
            read_end.reset(fds[0]);
            write_end.reset(fds[1]);
        }
    }
    bool ok() const { return read_end.valid(); }
    platform::unique_fd read_end;
    platform::unique_fd write_end;
};

class PosixChild final : public Child {
public:
    PosixChild(pid_t pid, platform::unique_fd in, platform::unique_fd out)
        : pid_(pid), in_(std::move(in)), out_(std::move(out)) {}
    // The pipes close first; a child that was never reaped is then killed and waited for, so it
    // leaves no zombie.
    ~PosixChild() override {
        in_.reset();
        out_.reset();
        if (!reaped_) kill_hard();
    }
    // Bytes after the first "\n" stay in buffer_ for the next call; a last line without "\n" is
    // never returned.
    bool read_line(std::string *line) override {
        for (;;) {
            std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                *line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            char chunk[512];
            ssize_t n = ::read(out_.get(), chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }
    bool write_line(const std::string &line) override {
        std::string bytes = line + "\n";
        std::size_t done = 0;
        while (done < bytes.size()) {
            // Partial writes are continued from where they stopped until the whole line is
            // written.
            ssize_t n = ::write(in_.get(), bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    void close_input() override { in_.reset(); }
    void kill_hard() override {
        // Once the child has been reaped its pid may belong to another process, so it is not
        // signalled again.
        if (reaped_) return;
        ::kill(pid_, SIGKILL);
        wait();
    }
    int wait() override {
        if (reaped_) return status_;
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        reaped_ = true;
        // A normal exit gives its code; a death by signal, such as kill_hard's SIGKILL, gives -1.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return status_;
    }
    int pid() const override { return static_cast<int>(pid_); }

private:
    pid_t pid_;
    platform::unique_fd in_;
    platform::unique_fd out_;
    bool reaped_ = false;
    int status_ = -1;
    std::string buffer_;
};

}  // namespace

std::unique_ptr<Child> start_child(const std::string &program, const std::vector<std::string> &args) {
    Pipe in;
    Pipe out;
    if (!in.ok() || !out.ok()) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in.read_end.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end.get(), 1);
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // words must outlive the spawn call, because argv points into its strings.
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // The program path is used as given, without a PATH search.
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return nullptr;
    // The parent keeps only the write end of the input pipe and the read end of the output pipe;
    // the child's ends close when the Pipe objects go out of scope, so closing in_ gives the child
    // end of input.
    return std::make_unique<PosixChild>(pid, std::move(in.write_end), std::move(out.read_end));
}

}  // namespace gemxapis_test
