// A POSIX server that lives for days: its socket or the whole folder
// removed under it and made again without a gap, a socket put in its place
// by someone else left alone, and an address taken over from a live server
// by renaming a new socket over the old one.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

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
using pipe_test::receive;
using pipe_test::send;

// A plain listening socket bound to path, outside the platform's registry:
// another server.
unique_fd other_listener(const std::string &path) {
    unique_fd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (!fd || bind(fd.get(), reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 ||
        listen(fd.get(), 16) != 0) {
        return unique_fd();
    }
    return fd;
}

platform::EndpointIdentity identity(const std::string &path) {
    platform::EndpointIdentity id;
    // No socket there leaves the identity empty, which the test compares.
    (void)platform::endpoint_identity(path, &id);
    return id;
}

class PipeRestoreTest : public testing::Test {
protected:
    // Serves one request on its own thread with instance: answers it with
    // its own text.
    static std::jthread echo_once(PipeInstance &instance) {
        return std::jthread([&instance] {
            if (!instance.connect().ok()) return;
            std::string got;
            read_message(instance, 4095, &got);
            // The client's side of the exchange shows whether this worked.
            (void)instance.write(got.data(), got.size());
            (void)instance.flush();
            (void)instance.disconnect();
        });
    }

    // One request and its answer through a new client; "" on failure.
    std::string ask(const std::string &text) {
        PipeClient client = pipe_test::client(address_);
        std::string answer;
        if (!connect_client(client) || !send(client, text) || !receive(client, 4095, &answer)) return "";
        return answer;
    }

    pipe_test::PipeFolder folder_;
    std::string address_ = folder_.new_address();
};

// The socket removed while a connect() waits on the old one: the socket is
// made again, and the waiting connect() takes the next client through it.
TEST_F(PipeRestoreTest, RemovedSocketIsMadeAgainUnderAWaitingConnect) {
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    std::jthread serving = echo_once(server);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const platform::EndpointIdentity first = identity(address_);
    ASSERT_EQ(unlink(address_.c_str()), 0);
    EXPECT_EQ(platform::check_endpoint(address_).code(), Errc::no_endpoint);
    PipeClient lost = pipe_test::client(address_);
    EXPECT_EQ(lost.wait(100).code(), Errc::no_endpoint);

    const platform::Status restored = platform::restore_endpoint(address_, pipe_test::owner_policy());
    ASSERT_TRUE(restored.ok()) << restored.message();
    EXPECT_TRUE(platform::check_endpoint(address_).ok());
    EXPECT_FALSE(identity(address_) == first);
    struct stat st {};
    ASSERT_EQ(lstat(address_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ask("again"), "again");
    serving.join();
    // Restoring what is in place changes nothing; no temporary names stay.
    EXPECT_TRUE(platform::restore_endpoint(address_, pipe_test::owner_policy()).ok());
    int entries = 0;
    for (const auto &entry : std::filesystem::directory_iterator(folder_.path())) {
        ++entries;
        EXPECT_EQ(entry.path().string(), address_);
    }
    EXPECT_EQ(entries, 1);
}

// Clients queued at the old socket when it is replaced are still served.
TEST_F(PipeRestoreTest, ClientsQueuedAtTheOldSocketAreServed) {
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    PipeClient queued = pipe_test::client(address_);
    ASSERT_TRUE(connect_client(queued));
    ASSERT_TRUE(send(queued, "queued"));
    ASSERT_EQ(unlink(address_.c_str()), 0);
    ASSERT_TRUE(platform::restore_endpoint(address_, pipe_test::owner_policy()).ok());
    std::jthread serving = echo_once(server);
    std::string answer;
    EXPECT_TRUE(receive(queued, 4095, &answer));
    EXPECT_EQ(answer, "queued");
    serving.join();
    std::jthread next = echo_once(server);
    EXPECT_EQ(ask("new"), "new");
}

// The whole folder removed: the server makes nothing in a folder that is
// not there or not private; once the folder is back, the socket is too.
TEST_F(PipeRestoreTest, RemovedFolderMustBeMadeFirst) {
    const std::string folder = folder_.path() + "/private";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    address_ = platform::pipe_address("\\\\.\\pipe\\x\\restore_folder", folder);
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    std::filesystem::remove_all(folder);
    EXPECT_EQ(platform::check_endpoint(address_).code(), Errc::no_endpoint);
    EXPECT_EQ(platform::restore_endpoint(address_, pipe_test::owner_policy()).code(), Errc::unsafe_folder);
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    EXPECT_EQ(platform::restore_endpoint(address_, pipe_test::owner_policy()).code(), Errc::unsafe_folder);
    ASSERT_EQ(chmod(folder.c_str(), 0700), 0);
    ASSERT_TRUE(platform::restore_endpoint(address_, pipe_test::owner_policy()).ok());
    std::jthread serving = echo_once(server);
    EXPECT_EQ(ask("back"), "back");
}

// What someone else put at the address is never removed: a live server's
// socket, a plain file. A socket nobody listens on is replaced.
TEST_F(PipeRestoreTest, WhatOthersPutThereIsLeftAlone) {
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    ASSERT_EQ(unlink(address_.c_str()), 0);
    {
        unique_fd live = other_listener(address_);
        ASSERT_TRUE(live);
        const platform::EndpointIdentity theirs = identity(address_);
        EXPECT_EQ(platform::check_endpoint(address_).code(), Errc::replaced);
        EXPECT_EQ(platform::restore_endpoint(address_, pipe_test::owner_policy()).code(), Errc::in_use);
        EXPECT_TRUE(identity(address_) == theirs);
    }
    // The other server has gone; its socket file stays, and is replaced.
    ASSERT_TRUE(platform::restore_endpoint(address_, pipe_test::owner_policy()).ok());
    EXPECT_TRUE(platform::check_endpoint(address_).ok());

    ASSERT_EQ(unlink(address_.c_str()), 0);
    ASSERT_TRUE(kestrin_test::write_file(address_, "theirs"));
    EXPECT_EQ(platform::restore_endpoint(address_, pipe_test::owner_policy()).code(), Errc::not_a_socket);
    EXPECT_EQ(kestrin_test::read_file(address_), "theirs");
}

// Taking an address over from a live server: the new socket is renamed over
// the old one, the old server keeps the clients it had queued, and new
// clients reach the new server.
TEST_F(PipeRestoreTest, TakeOverReplacesALiveServersSocket) {
    unique_fd old_server = other_listener(address_);
    ASSERT_TRUE(old_server);
    PipeClient queued_at_old = pipe_test::client(address_);
    ASSERT_TRUE(queued_at_old.open().ok());

    int holder = -1;
    PipeInstance refused;
    EXPECT_EQ(PipeInstance::create(address_, pipe_test::owner_policy(), &refused, &holder).code(), Errc::in_use);
    EXPECT_EQ(holder, getpid());  // the other listener is in this very process
    PipeInstance server;
    const platform::Status taken = PipeInstance::take_over(address_, pipe_test::owner_policy(), &server);
    ASSERT_TRUE(taken.ok()) << taken.message();
    EXPECT_TRUE(platform::check_endpoint(address_).ok());
    std::jthread serving = echo_once(server);
    EXPECT_EQ(ask("to the new one"), "to the new one");
    serving.join();
    unique_fd conn(accept4(old_server.get(), nullptr, nullptr, SOCK_CLOEXEC));
    EXPECT_TRUE(conn) << "the client queued at the old server was lost";

    const std::string plain = folder_.path() + "/plain";
    ASSERT_TRUE(kestrin_test::write_file(plain, "x"));
    PipeInstance not_over_a_file;
    EXPECT_EQ(PipeInstance::take_over(plain, pipe_test::owner_policy(), &not_over_a_file).code(), Errc::not_a_socket);
}

}  // namespace
