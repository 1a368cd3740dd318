// What each end of the service pipe is told when the other has gone or
// was never there, and when an object holds nothing: the reasons pipe.h
// promises, the same on both systems.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "pipe.h"
#include "pipe_test_util.h"

namespace {

using platform::Errc;
using platform::PipeClient;
using platform::PipeInstance;
using pipe_test::ReadStatus;
using pipe_test::connect_client;
using pipe_test::read_message;
using pipe_test::read_once;
using pipe_test::receive;
using pipe_test::send;

class PipeFailureTest : public testing::Test {
protected:
    pipe_test::PipeFolder folder_;
    std::string address_ = folder_.new_address();
};

// The client thread is declared before the instance in each test, so when a
// test ends early the instance closes first and the client's blocking read
// ends instead of hanging the join.

TEST_F(PipeFailureTest, ClientThatClosesWithoutWritingFailsTheServerRead) {
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    {
        PipeClient client = pipe_test::client(address_);
        ASSERT_TRUE(connect_client(client));
        ASSERT_TRUE(server.connect().ok());
    }
    char buf[4096];
    std::size_t got = 99;
    platform::Status read;
    EXPECT_EQ(read_once(server, buf, 4095, &got, &read), ReadStatus::failed);
    EXPECT_EQ(read.code(), Errc::peer_gone) << read.message();
    EXPECT_EQ(got, 0u);
    // The write to the departed client fails, and this process lives on;
    // with nobody left to read, the flush has nothing to wait for.
    const platform::Status wrote = server.write("<response_start>1<response_end>", 31);
    EXPECT_EQ(wrote.code(), Errc::peer_gone) << wrote.message();
    const platform::Status flushed = server.flush();
    EXPECT_TRUE(flushed.ok()) << flushed.message();
    EXPECT_TRUE(server.disconnect().ok());
}

TEST_F(PipeFailureTest, ServerWriteAfterTheClientHasGoneFails) {
    std::jthread client_thread;
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    std::atomic<bool> request_read{false};
    client_thread = std::jthread([&] {
        PipeClient client = pipe_test::client(address_);
        if (connect_client(client) && send(client, "bye")) {
            while (!request_read) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
    });
    ASSERT_TRUE(server.connect().ok());
    std::string got;
    read_message(server, 4095, &got);
    EXPECT_EQ(got, "bye");
    request_read = true;
    client_thread.join();
    // The answer to a client that has gone fails and raises no signal; the
    // flush returns at once.
    const platform::Status wrote = server.write("<response_start>0<response_end>", 31);
    EXPECT_EQ(wrote.code(), Errc::peer_gone) << wrote.message();
    const platform::Status flushed = server.flush();
    EXPECT_TRUE(flushed.ok()) << flushed.message();
    EXPECT_TRUE(server.disconnect().ok());
}

TEST_F(PipeFailureTest, ServerThatClosesWithoutAnsweringFailsTheClientRead) {
    std::jthread client_thread;
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    bool wrote = false, read_ok = true;
    platform::Status read;
    client_thread = std::jthread([&] {
        PipeClient client = pipe_test::client(address_);
        if (connect_client(client)) {
            wrote = send(client, "question");
            std::string answer;
            read_ok = receive(client, 4095, &answer, &read);
        }
    });
    ASSERT_TRUE(server.connect().ok());
    std::string got;
    read_message(server, 4095, &got);
    // The client's side of the exchange shows whether this worked.
    (void)server.disconnect();
    server.close();
    client_thread.join();
    EXPECT_TRUE(wrote);
    EXPECT_FALSE(read_ok);
    EXPECT_EQ(read.code(), Errc::peer_gone) << read.message();
}

TEST_F(PipeFailureTest, ClientWriteToAServerThatHasGoneFails) {
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    PipeClient client = pipe_test::client(address_);
    ASSERT_TRUE(connect_client(client));
    ASSERT_TRUE(server.connect().ok());
    // The client's side of the exchange shows whether this worked.
    (void)server.disconnect();
    server.close();
    std::size_t written = 0;
    const platform::Status wrote = client.write("request", 7, &written);
    EXPECT_EQ(wrote.code(), Errc::peer_gone) << wrote.message();
    std::string answer;
    platform::Status read;
    EXPECT_FALSE(receive(client, 4095, &answer, &read));
    EXPECT_EQ(read.code(), Errc::peer_gone) << read.message();
}

TEST_F(PipeFailureTest, MissingPipeFailsWaitAndOpen) {
    PipeClient client = pipe_test::client(address_);
    EXPECT_EQ(client.address(), address_);
    EXPECT_EQ(client.wait(10000).code(), platform::Errc::no_endpoint);
    EXPECT_EQ(client.open().code(), platform::Errc::no_endpoint);
    // Nothing was opened, so there is nothing to write to or read from.
    std::size_t written = 7;
    EXPECT_EQ(client.write("x", 1, &written).code(), Errc::invalid);
    EXPECT_EQ(written, 0u);
    std::string answer;
    platform::Status read;
    EXPECT_FALSE(receive(client, 4095, &answer, &read));
    EXPECT_EQ(read.code(), Errc::invalid) << read.message();
}

// Every call of an object that holds nothing (never made, moved from,
// closed) fails with invalid, on both systems.
void expect_every_call_invalid(PipeInstance &none, const char *what) {
    EXPECT_FALSE(none.valid()) << what;
    char buf[8];
    std::size_t got = 5;
    bool done = true;
    int pid = 7;
    const struct {
        const char *call;
        platform::Status status;
    } calls[] = {
        {"connect", none.connect()},       {"read", none.read(buf, sizeof buf, &got, &done)},
        {"write", none.write("x", 1)},     {"flush", none.flush()},
        {"disconnect", none.disconnect()}, {"peer_pid", none.peer_pid(&pid)},
    };
    for (const auto &c : calls) EXPECT_EQ(c.status.code(), Errc::invalid) << what << " " << c.call;
    EXPECT_EQ(got, 0u) << what;
    EXPECT_FALSE(done) << what;
    EXPECT_EQ(pid, 0) << what;
}

void expect_every_call_invalid(PipeClient &none, const char *what) {
    char buf[8];
    std::size_t got = 5, written = 5;
    int pid = 7;
    const struct {
        const char *call;
        platform::Status status;
    } calls[] = {
        {"wait", none.wait(100)},
        {"open", none.open()},
        {"write", none.write("x", 1, &written)},
        {"read", none.read(buf, sizeof buf, &got)},
        {"peer_pid", none.peer_pid(&pid)},
    };
    for (const auto &c : calls) EXPECT_EQ(c.status.code(), Errc::invalid) << what << " " << c.call;
    EXPECT_EQ(got, 0u) << what;
    EXPECT_EQ(written, 0u) << what;
    EXPECT_EQ(pid, 0) << what;
}

TEST_F(PipeFailureTest, InvalidObjectsFailEveryCall) {
    PipeInstance none;
    expect_every_call_invalid(none, "never made");
    none.close();

    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    PipeInstance moved = std::move(server);
    EXPECT_TRUE(moved.valid());
    expect_every_call_invalid(server, "moved from");  // NOLINT(bugprone-use-after-move): moved-from is invalid
    moved.close();
    expect_every_call_invalid(moved, "closed");

    PipeClient client = pipe_test::client(address_);
    PipeClient moved_client = std::move(client);
    expect_every_call_invalid(client, "moved-from client");  // NOLINT(bugprone-use-after-move)
}

}  // namespace
