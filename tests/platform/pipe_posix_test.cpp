// The POSIX pipe's own rules: the socket's folder and mode, what create()
// does with what it finds at the path, the framing of a broken message,
// the reasons failures give, the identity of the socket and of the peer,
// and the credential checks against processes of another uid (played by
// this program re-run as a child that takes uid 12345).
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pipe.h"
#include "pipe_test_util.h"
#include "unique_fd.h"

namespace {

using platform::Errc;
using platform::PipeClient;
using platform::PipeInstance;
using platform::unique_fd;
using pipe_test::connect_client;
using pipe_test::read_message;
using pipe_test::read_once;
using pipe_test::ReadStatus;
using pipe_test::receive;
using pipe_test::send;

constexpr uid_t kOtherUid = 12345;

sockaddr_un address_of(const std::string &path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    return addr;
}

// A plain socket bound to path; listening when listen_too is set.
unique_fd bound_socket(const std::string &path, bool listen_too) {
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un addr = address_of(path);
    if (!fd || bind(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        (listen_too && listen(fd.get(), 16) != 0)) {
        return unique_fd();
    }
    return fd;
}

// A plain client socket connected to path; invalid when it cannot connect.
unique_fd raw_client(const std::string &path) {
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_un addr = address_of(path);
    if (!fd || connect(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0) return unique_fd();
    return fd;
}

// A copy of this test program started with "--pipe-child"; killed and
// reaped when the test ends before it has exited on its own.
class Child {
public:
    Child(const std::string &role, const std::string &socket_path) {
        int to_child[2], from_child[2];
        if (pipe2(to_child, O_CLOEXEC) != 0) return;
        unique_fd to_read(to_child[0]), to_write(to_child[1]);
        if (pipe2(from_child, O_CLOEXEC) != 0) return;
        unique_fd from_read(from_child[0]), from_write(from_child[1]);
        const std::string self = kestrin_test::bin_dir() + "/test_pipe";
        const std::string uid = std::to_string(kOtherUid);
        std::vector<const char *> argv = {self.c_str(), "--pipe-child",      role.c_str(),
                                          uid.c_str(),  socket_path.c_str(), nullptr};
        pid_ = fork();
        if (pid_ == 0) {
            dup2(to_read.get(), 0);
            dup2(from_write.get(), 1);
            execv(argv[0], const_cast<char *const *>(argv.data()));
            _exit(127);
        }
        to_child_ = std::move(to_write);
        from_child_ = std::move(from_read);
    }
    ~Child() {
        to_child_.reset();
        from_child_.reset();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    bool started() const { return pid_ > 0; }

    // The child's next line of output, without its newline.
    std::string read_line() {
        std::string line;
        char c;
        while (read(from_child_.get(), &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    bool write_line(const char *text) {
        const std::string line = std::string(text) + "\n";
        return write(to_child_.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

    // Waits for the child to end; its exit status, or -1 when it did not exit.
    int exit_status() {
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t pid_ = -1;
    unique_fd to_child_;
    unique_fd from_child_;
};

class PosixPipeTest : public testing::Test {
protected:
    static bool is_socket(const std::string &path, struct stat *st) {
        return lstat(path.c_str(), st) == 0 && S_ISSOCK(st->st_mode);
    }
    PipeInstance create() { return pipe_test::create(address_); }
    PipeClient client() { return pipe_test::client(address_); }

    pipe_test::PipeFolder folder_;
    std::string address_ = folder_.new_address();
};

TEST_F(PosixPipeTest, SocketGetsThePolicysModeWhateverTheUmask) {
    EXPECT_EQ(platform::pipe_address("\\\\.\\pipe\\a\\b_name", folder_.path()), folder_.path() + "/b_name");
    const mode_t old_mask = umask(0);
    PipeInstance server = create();
    umask(old_mask);
    ASSERT_TRUE(server.valid());
    struct stat st {};
    ASSERT_TRUE(is_socket(address_, &st)) << address_;
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST_F(PosixPipeTest, StaleSocketFileIsReplaced) {
    const std::string path = address_;
    bound_socket(path, true);  // a server that died: the file stays
    struct stat st {};
    ASSERT_TRUE(is_socket(path, &st));
    PipeClient refused = client();
    ASSERT_EQ(refused.wait(10000).code(), Errc::no_endpoint);
    PipeInstance server = create();
    ASSERT_TRUE(server.valid());
    // The new socket has a listener behind it where the old one had none.
    PipeClient client = this->client();
    ASSERT_TRUE(connect_client(client));
    ASSERT_TRUE(send(client, "hello"));
    ASSERT_TRUE(server.connect().ok());
    std::string got;
    read_message(server, 4095, &got);
    EXPECT_EQ(got, "hello");
}

TEST_F(PosixPipeTest, LiveListenerOfAnotherServiceMakesCreateFail) {
    const std::string path = address_;
    unique_fd other = bound_socket(path, true);
    ASSERT_TRUE(other);
    struct stat before {};
    ASSERT_TRUE(is_socket(path, &before));
    platform::Status why;
    PipeInstance server = pipe_test::create(address_, &why);
    EXPECT_FALSE(server.valid());
    EXPECT_EQ(why.code(), Errc::in_use) << why.message();
    struct stat after {};
    ASSERT_TRUE(is_socket(path, &after));
    EXPECT_EQ(after.st_ino, before.st_ino);
}

TEST_F(PosixPipeTest, PathThatIsNotASocketIsLeftAlone) {
    const std::string path = address_;
    ASSERT_TRUE(kestrin_test::write_file(path, "precious"));
    platform::Status why;
    EXPECT_FALSE(pipe_test::create(address_, &why).valid());
    EXPECT_EQ(why.code(), Errc::not_a_socket) << why.message();
    EXPECT_EQ(kestrin_test::read_file(path), "precious");
    PipeClient client = this->client();
    EXPECT_FALSE(client.wait(10000).ok());
}

// Every end says why a path that cannot be a socket's fails, with its
// length, so a caller can report it instead of waiting.
TEST_F(PosixPipeTest, PathTooLongForASocketFailsWithItsLength) {
    const std::string deep = folder_.path() + "/" + std::string(100, 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    const std::string address = deep + "/" + pipe_test::leaf_of(address_);
    const std::string length = std::to_string(address.size()) + " bytes";
    platform::Status why;
    EXPECT_FALSE(pipe_test::create(address, &why).valid());
    EXPECT_EQ(why.code(), Errc::path_too_long);
    EXPECT_NE(why.message().find(length), std::string::npos) << why.message();
    PipeClient client = pipe_test::client(address);
    for (const platform::Status &status : {client.wait(10000), client.open()}) {
        EXPECT_EQ(status.code(), Errc::path_too_long);
        EXPECT_NE(status.message().find(length), std::string::npos) << status.message();
    }
    platform::EndpointIdentity id;
    EXPECT_EQ(platform::endpoint_identity(address, &id).code(), Errc::path_too_long);
    int pid = 0;
    EXPECT_EQ(platform::live_server_pid(address, pipe_test::owner_policy(), &pid).code(), Errc::path_too_long);
}

TEST_F(PosixPipeTest, ClosingLeavesAFileThatReplacedTheSocket) {
    PipeInstance server = create();
    ASSERT_TRUE(server.valid());
    const std::string path = address_;
    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_TRUE(kestrin_test::write_file(path, "someone else's"));
    server.close();
    EXPECT_EQ(kestrin_test::read_file(path), "someone else's");
}

TEST_F(PosixPipeTest, ClosingTheLastInstanceRemovesTheSocketFile) {
    PipeInstance first = create();
    PipeInstance second = create();
    ASSERT_TRUE(first.valid() && second.valid());
    struct stat st {};
    first.close();
    EXPECT_TRUE(is_socket(address_, &st));
    second.close();
    EXPECT_NE(lstat(address_.c_str(), &st), 0);
}

// Later instances share the bound listener without the folder check: a
// server whose folder's mode changes under it goes on serving its socket
// (still 0600, still checking credentials), while a new pipe cannot be made
// there.
TEST_F(PosixPipeTest, LaterInstancesShareTheListenerWithoutTheFolderCheck) {
    PipeInstance first = create();
    ASSERT_TRUE(first.valid());
    ASSERT_EQ(chmod(folder_.path().c_str(), 0750), 0);
    platform::Status why;
    PipeInstance unrelated = pipe_test::create(folder_.new_address(), &why);
    PipeInstance second = create();
    ASSERT_EQ(chmod(folder_.path().c_str(), 0700), 0);
    EXPECT_FALSE(unrelated.valid());
    EXPECT_EQ(why.code(), Errc::unsafe_folder) << why.message();
    ASSERT_TRUE(second.valid());
    first.close();

    struct stat st {};
    EXPECT_TRUE(is_socket(address_, &st));
    PipeClient client = this->client();
    ASSERT_TRUE(client.wait(10000).ok());
    EXPECT_TRUE(second.connect().ok());
}

TEST_F(PosixPipeTest, SocketWithoutListenerFailsWaitAndOpenAtOnce) {
    bound_socket(address_, true);
    PipeClient client = this->client();
    EXPECT_EQ(client.wait(10000).code(), Errc::no_endpoint);
    EXPECT_EQ(client.open().code(), Errc::no_endpoint);
}

TEST_F(PosixPipeTest, ClientThatClosesMidMessageFailsTheServerRead) {
    PipeInstance server = create();
    ASSERT_TRUE(server.valid());
    {
        unique_fd raw = raw_client(address_);
        ASSERT_TRUE(raw);
        const char partial[] = "\x64\x00\x00\x00only ten..";  // 100 bytes announced, 10 sent
        ASSERT_EQ(send(raw.get(), partial, sizeof partial - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof partial - 1));
        ASSERT_TRUE(server.connect().ok());
    }
    char buf[4096];
    std::size_t got = 99;
    bool done = true;
    EXPECT_EQ(server.read(buf, 4095, &got, &done).code(), Errc::peer_gone);
    EXPECT_EQ(got, 0u);
}

TEST_F(PosixPipeTest, ReadStopsAtTheMessageBoundaryOnTheWire) {
    PipeInstance server = create();
    ASSERT_TRUE(server.valid());
    unique_fd raw = raw_client(address_);
    ASSERT_TRUE(raw);
    // Two framed messages in one send: "abc" and "de".
    const char wire[] =
        "\x03\x00\x00\x00"
        "abc"
        "\x02\x00\x00\x00"
        "de";
    ASSERT_EQ(send(raw.get(), wire, sizeof wire - 1, MSG_NOSIGNAL), static_cast<ssize_t>(sizeof wire - 1));
    ASSERT_TRUE(server.connect().ok());
    char buf[64];
    std::size_t got = 0;
    EXPECT_EQ(read_once(server, buf, sizeof buf, &got), ReadStatus::complete);
    EXPECT_EQ(std::string(buf, got), "abc");
    EXPECT_EQ(read_once(server, buf, 1, &got), ReadStatus::more_data);
    EXPECT_EQ(std::string(buf, got), "d");
    EXPECT_EQ(read_once(server, buf, sizeof buf, &got), ReadStatus::complete);
    EXPECT_EQ(std::string(buf, got), "e");
    // The answer goes out framed the same way.
    ASSERT_TRUE(server.write("ok", 2).ok());
    char answer[6];
    ASSERT_EQ(recv(raw.get(), answer, sizeof answer, MSG_WAITALL), 6);
    EXPECT_EQ(std::string(answer, 6), std::string("\x02\x00\x00\x00ok", 6));
}

TEST_F(PosixPipeTest, EveryDescriptorIsCloseOnExec) {
    PipeInstance server = create();
    ASSERT_TRUE(server.valid());
    PipeClient client = this->client();
    ASSERT_TRUE(connect_client(client));
    ASSERT_TRUE(server.connect().ok());
    int sockets = 0;
    DIR *dir = opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    while (dirent *entry = readdir(dir)) {
        const int fd = atoi(entry->d_name);
        if (entry->d_name[0] == '.' || fd == dirfd(dir)) {
            continue;
        }
        char target[256] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (readlink(link.c_str(), target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0) {
            ++sockets;
            EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << "fd " << fd;
        }
    }
    closedir(dir);
    EXPECT_GE(sockets, 3);  // listener, accepted connection, client
}

// The two questions a long-lived server asks of its endpoint: is the socket
// at its address still the one it bound, and who listens there.
TEST_F(PosixPipeTest, EndpointIdentityTellsTheBoundSocketFromAReplacement) {
    PipeInstance server = create();
    ASSERT_TRUE(server.valid());
    platform::EndpointIdentity bound;
    ASSERT_TRUE(platform::endpoint_identity(address_, &bound).ok());
    struct stat st {};
    ASSERT_TRUE(is_socket(address_, &st));
    EXPECT_EQ(bound.inode, static_cast<std::uint64_t>(st.st_ino));
    EXPECT_TRUE(platform::check_endpoint(address_).ok());
    PipeInstance later = create();  // a share of the same listener

    // Removed: nothing there. Another socket bound at the same path: the
    // same name, another file.
    ASSERT_EQ(unlink(address_.c_str()), 0);
    EXPECT_EQ(platform::check_endpoint(address_).code(), Errc::no_endpoint);
    platform::EndpointIdentity none;
    EXPECT_EQ(platform::endpoint_identity(address_, &none).code(), Errc::no_endpoint);
    unique_fd other = bound_socket(address_, true);
    ASSERT_TRUE(other);
    platform::EndpointIdentity now;
    ASSERT_TRUE(platform::endpoint_identity(address_, &now).ok());
    EXPECT_FALSE(now == bound);
    EXPECT_EQ(platform::check_endpoint(address_).code(), Errc::replaced);

    // Closing the last instance leaves the replacement where it is.
    server.close();
    later.close();
    EXPECT_EQ(platform::check_endpoint(address_).code(), Errc::invalid);
    ASSERT_TRUE(platform::endpoint_identity(address_, &none).ok());
    EXPECT_TRUE(none == now);

    ASSERT_TRUE(kestrin_test::write_file(folder_.path() + "/plain", "x"));
    EXPECT_EQ(platform::endpoint_identity(folder_.path() + "/plain", &none).code(), Errc::not_a_socket);
}

TEST_F(PosixPipeTest, LiveServerPidNamesTheListenerOfTheSameUser) {
    int pid = -1;
    EXPECT_EQ(platform::live_server_pid(address_, pipe_test::owner_policy(), &pid).code(), Errc::no_endpoint);
    EXPECT_EQ(pid, 0);
    bound_socket(address_, true);  // a stale socket file: nobody listens
    EXPECT_EQ(platform::live_server_pid(address_, pipe_test::owner_policy(), &pid).code(), Errc::no_endpoint);
    ASSERT_EQ(unlink(address_.c_str()), 0);

    // This process's own listener does not count as another server.
    PipeInstance server = create();
    ASSERT_TRUE(server.valid());
    EXPECT_EQ(platform::live_server_pid(address_, pipe_test::owner_policy(), &pid).code(), Errc::no_endpoint);
    server.close();

    // A child's listener does: its pid is the answer.
    ASSERT_EQ(unlink(address_.c_str()), -1);
    int ready[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    unique_fd ready_read(ready[0]), ready_write(ready[1]);
    const pid_t child = fork();
    if (child == 0) {
        unique_fd listener = bound_socket(address_, true);
        const char c = listener ? 'y' : 'n';
        if (write(ready_write.get(), &c, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    ASSERT_GT(child, 0);
    ready_write.reset();
    char c = 0;
    ASSERT_EQ(read(ready_read.get(), &c, 1), 1);
    EXPECT_EQ(c, 'y');
    const platform::Status found = platform::live_server_pid(address_, pipe_test::owner_policy(), &pid);
    // A create that finds the child's listener names it from its one probe.
    int holder = 0;
    PipeInstance refused;
    const platform::Status created = PipeInstance::create(address_, pipe_test::owner_policy(), &refused, &holder);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(found.ok()) << found.message();
    EXPECT_EQ(pid, child);
    EXPECT_EQ(created.code(), Errc::in_use);
    EXPECT_EQ(holder, child);
}

TEST_F(PosixPipeTest, ClientOfAnotherUidIsDroppedWithoutAnswer) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to play another user";
    }
    PipeInstance server = create();
    ASSERT_TRUE(server.valid());
    std::string request;
    bool answered = false;
    std::jthread server_thread;
    // Should the test end early, one empty connection lets the server
    // thread's connect return, so the join does not hang.
    struct Unblock {
        std::string address;
        ~Unblock() {
            PipeClient last = pipe_test::client(address);
            // Only the connection attempt matters here; its outcome shows elsewhere.
            (void)last.open();
        }
    } unblock{address_};
    server_thread = std::jthread([&] {
        // Blocks through the foreign client and returns with the owner's.
        if (server.connect().ok()) {
            read_message(server, 4095, &request);
            answered = server.write("for the owner", 13).ok();
            // The client's side of the exchange shows whether this worked.
            (void)server.flush();
            (void)server.disconnect();
        }
    });
    {
        // The child reaches the socket through the private folder with the
        // file-system rights of root, so only the credential check stands
        // in its way.
        Child foreign("client", address_);
        ASSERT_TRUE(foreign.started());
        ASSERT_EQ(foreign.exit_status(), 0) << "the other user's client got an answer or could not connect";
    }
    PipeClient owner = client();
    ASSERT_TRUE(connect_client(owner));
    ASSERT_TRUE(send(owner, "owner's request"));
    std::string answer;
    EXPECT_TRUE(receive(owner, 4095, &answer));
    server_thread.join();
    EXPECT_EQ(request, "owner's request");
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer, "for the owner");
}

TEST_F(PosixPipeTest, ServerOfAnotherUidIsRefusedBeforeAnythingIsSent) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to play another user";
    }
    const std::string theirs = folder_.path() + "/theirs";
    ASSERT_EQ(mkdir(theirs.c_str(), 0700), 0);
    Child foreign("server", theirs + "/sock");
    ASSERT_TRUE(foreign.started());
    ASSERT_EQ(foreign.read_line(), "ready");
    // The other user's socket appears where this user's server would be.
    ASSERT_EQ(link((theirs + "/sock").c_str(), address_.c_str()), 0);
    struct stat st {};
    ASSERT_TRUE(is_socket(address_, &st));
    ASSERT_EQ(st.st_uid, kOtherUid);

    PipeClient waited = client();
    EXPECT_TRUE(waited.wait(10000).ok());  // a live server listens there
    EXPECT_EQ(waited.open().code(), Errc::other_user);
    std::size_t written = 0;
    EXPECT_FALSE(waited.write("secret", 6, &written).ok());
    PipeClient direct = client();
    EXPECT_EQ(direct.open().code(), Errc::other_user);
    EXPECT_FALSE(direct.write("secret", 6, &written).ok());
    int pid = 0;
    EXPECT_EQ(platform::live_server_pid(address_, pipe_test::owner_policy(), &pid).code(), Errc::other_user);
    waited.close();
    direct.close();

    ASSERT_TRUE(foreign.write_line("go"));
    EXPECT_EQ(foreign.exit_status(), 0) << "the other user's server received bytes (3) or no connection (5)";
}

}  // namespace
