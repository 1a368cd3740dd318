// The service pipe, both ends, as the service and the bridge use it: one
// request and one answer per connection, message boundaries kept on the
// server side, one byte-mode read on the client side.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pipe.h"
#include "pipe_test_util.h"
#include "processes.h"

namespace {

using platform::PipeClient;
using platform::PipeInstance;
using pipe_test::ReadStatus;
using pipe_test::read_once;
using pipe_test::Chunk;
using pipe_test::connect_client;
using pipe_test::read_message;
using pipe_test::receive;
using pipe_test::send;
using platform::Errc;

class PipeTest : public testing::Test {
protected:
    // Connects client to a new instance *server and has it send a request
    // that the server reads, so what follows is the answer.
    void request_received(PipeInstance *server, PipeClient *client) {
        *server = pipe_test::create(address_);
        ASSERT_TRUE(server->valid());
        ASSERT_TRUE(connect_client(*client));
        ASSERT_TRUE(send(*client, "q"));
        ASSERT_TRUE(server->connect().ok());
        std::string got;
        read_message(*server, 4095, &got);
        ASSERT_EQ(got, "q");
    }

    pipe_test::PipeFolder folder_;
    std::string address_ = folder_.new_address();
};

// The client thread is declared before the instance in each test, so when a
// test ends early the instance closes first and the client's blocking read
// ends instead of hanging the join.

TEST_F(PipeTest, OneRequestOneAnswer) {
    std::jthread client_thread;
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    std::string answer;
    bool client_ok = false;
    client_thread = std::jthread([&] {
        PipeClient client = pipe_test::client(address_);
        client_ok = connect_client(client) && send(client, "request") && receive(client, 4095, &answer);
    });
    ASSERT_TRUE(server.connect().ok());
    std::string request;
    const std::vector<Chunk> reads = read_message(server, 4095, &request);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].status, ReadStatus::complete);
    EXPECT_EQ(request, "request");
    EXPECT_TRUE(server.write("answer", 6).ok());
    EXPECT_TRUE(server.flush().ok());
    EXPECT_TRUE(server.disconnect().ok());
    server.close();
    EXPECT_FALSE(server.valid());
    client_thread.join();
    EXPECT_TRUE(client_ok);
    EXPECT_EQ(answer, "answer");
}

TEST_F(PipeTest, LongRequestArrivesInChunksOfTheReadSize) {
    // The text outlives the client thread, which is joined when the test
    // body ends.
    std::string sent(10000, 'x');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>('a' + i % 26);
    }
    std::jthread client_thread;
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    client_thread = std::jthread([&] {
        PipeClient client = pipe_test::client(address_);
        std::string answer;
        if (connect_client(client) && send(client, sent)) {
            receive(client, 4095, &answer);
        }
    });
    ASSERT_TRUE(server.connect().ok());
    std::string request;
    const std::vector<Chunk> reads = read_message(server, 4095, &request);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].status, ReadStatus::more_data);
    EXPECT_EQ(reads[0].size, 4095u);
    EXPECT_EQ(reads[1].status, ReadStatus::more_data);
    EXPECT_EQ(reads[1].size, 4095u);
    EXPECT_EQ(reads[2].status, ReadStatus::complete);
    EXPECT_EQ(reads[2].size, 1810u);
    EXPECT_EQ(request, sent);
    // The client's side of the exchange shows whether this worked.
    (void)server.write("ok", 2);
    (void)server.flush();
}

TEST_F(PipeTest, NulBytesPassUnchangedBothWays) {
    std::jthread client_thread;
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    const std::string request("re\0quest", 8);
    const std::string reply("an\0swer", 7);
    std::string answer;
    client_thread = std::jthread([&] {
        PipeClient client = pipe_test::client(address_);
        if (connect_client(client) && send(client, request)) {
            receive(client, 4095, &answer);
        }
    });
    ASSERT_TRUE(server.connect().ok());
    std::string got;
    read_message(server, 4095, &got);
    EXPECT_EQ(got, request);
    EXPECT_TRUE(server.write(reply.data(), reply.size()).ok());
    // The client's side of the exchange shows whether this worked.
    (void)server.flush();
    client_thread.join();
    EXPECT_EQ(answer, reply);
}

TEST_F(PipeTest, TwoMessagesFromOneClientAreReadSeparately) {
    std::jthread client_thread;
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    std::string answer;
    client_thread = std::jthread([&] {
        PipeClient client = pipe_test::client(address_);
        if (connect_client(client) && send(client, "first") && send(client, "second")) {
            receive(client, 4095, &answer);
        }
    });
    ASSERT_TRUE(server.connect().ok());
    std::string first, second;
    const std::vector<Chunk> reads1 = read_message(server, 4095, &first);
    const std::vector<Chunk> reads2 = read_message(server, 4095, &second);
    EXPECT_EQ(first, "first");
    EXPECT_EQ(reads1.back().status, ReadStatus::complete);
    EXPECT_EQ(second, "second");
    EXPECT_EQ(reads2.back().status, ReadStatus::complete);
    // The client's side of the exchange shows whether this worked.
    (void)server.write("1", 1);
    (void)server.flush();
    client_thread.join();
    EXPECT_EQ(answer, "1");
}

TEST_F(PipeTest, SixteenMebibyteMessage) {
    std::jthread client_thread;
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    std::string sent(16u << 20, '\0');
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<char>(i * 7 + i / 4096);
    }
    bool sent_ok = false;
    client_thread = std::jthread([&] {
        PipeClient client = pipe_test::client(address_);
        sent_ok = connect_client(client) && send(client, sent);
        std::string answer;
        receive(client, 4095, &answer);
    });
    ASSERT_TRUE(server.connect().ok());
    std::string got;
    const std::vector<Chunk> reads = read_message(server, 1u << 16, &got);
    EXPECT_EQ(reads.back().status, ReadStatus::complete);
    EXPECT_EQ(got.size(), sent.size());
    EXPECT_TRUE(got == sent);
    // The client's side of the exchange shows whether this worked.
    (void)server.write("0", 1);
    (void)server.flush();
    client_thread.join();
    EXPECT_TRUE(sent_ok);
}

TEST_F(PipeTest, ZeroLengthMessagesBothWays) {
    std::jthread client_thread;
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    bool read_ok = false;
    std::string answer = "unchanged";
    client_thread = std::jthread([&] {
        PipeClient client = pipe_test::client(address_);
        if (connect_client(client) && send(client, "")) {
            read_ok = receive(client, 4095, &answer);
        }
    });
    ASSERT_TRUE(server.connect().ok());
    char buf[16];
    std::size_t got = 99;
    EXPECT_EQ(read_once(server, buf, sizeof buf, &got), ReadStatus::complete);
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(server.write("", 0).ok());
    // The client's side of the exchange shows whether this worked.
    (void)server.flush();
    client_thread.join();
    EXPECT_TRUE(read_ok);
    EXPECT_EQ(answer, "");
}

TEST_F(PipeTest, LongAnswerGivesTheClientItsFirstBytes) {
    std::jthread client_thread;
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    std::string reply(5000, '\0');
    for (std::size_t i = 0; i < reply.size(); ++i) {
        reply[i] = static_cast<char>('A' + i % 23);
    }
    std::string answer;
    bool read_ok = false;
    client_thread = std::jthread([&] {
        PipeClient client = pipe_test::client(address_);
        if (connect_client(client) && send(client, "q")) {
            read_ok = receive(client, 4095, &answer);
        }
    });
    ASSERT_TRUE(server.connect().ok());
    std::string got;
    read_message(server, 4095, &got);
    EXPECT_TRUE(server.write(reply.data(), reply.size()).ok());
    // The client reads only part of the answer and then closes; the flush
    // returns because the client has gone.
    // The client's side of the exchange shows whether this worked.
    (void)server.flush();
    client_thread.join();
    EXPECT_TRUE(read_ok);
    EXPECT_EQ(answer, reply.substr(0, 4095));
}

TEST_F(PipeTest, ClientThatConnectsBeforeTheServerWaitsIsServed) {
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    PipeClient client = pipe_test::client(address_);
    ASSERT_TRUE(connect_client(client));
    ASSERT_TRUE(send(client, "early"));
    ASSERT_TRUE(server.connect().ok());
    EXPECT_TRUE(server.connect().ok());  // a second call finds it connected
    std::string got;
    read_message(server, 4095, &got);
    EXPECT_EQ(got, "early");
    EXPECT_TRUE(server.write("late", 4).ok());
    std::string answer;
    EXPECT_TRUE(receive(client, 4095, &answer));
    EXPECT_EQ(answer, "late");
    EXPECT_TRUE(server.flush().ok());
}

TEST_F(PipeTest, OpenWithoutWaitConnects) {
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    PipeClient client = pipe_test::client(address_);
    ASSERT_TRUE(client.open().ok());
    ASSERT_TRUE(send(client, "direct"));
    ASSERT_TRUE(server.connect().ok());
    std::string got;
    read_message(server, 4095, &got);
    EXPECT_EQ(got, "direct");
}

TEST_F(PipeTest, SeveralInstancesServeClientsAtTheSameTime) {
    constexpr int kClients = 4;
    std::vector<std::jthread> clients(kClients);
    std::vector<PipeInstance> servers;
    for (int i = 0; i < kClients; ++i) {
        servers.push_back(pipe_test::create(address_));
        ASSERT_TRUE(servers.back().valid());
    }
    std::vector<std::string> answers(kClients);
    for (int i = 0; i < kClients; ++i) {
        clients[i] = std::jthread([&, i] {
            PipeClient client = pipe_test::client(address_);
            if (connect_client(client) && send(client, std::to_string(i))) {
                receive(client, 4095, &answers[i]);
            }
        });
    }
    // Every instance takes one client and holds it until all are connected,
    // so none of them waits for another to finish.
    std::vector<std::string> requests(kClients);
    for (int i = 0; i < kClients; ++i) {
        ASSERT_TRUE(servers[i].connect().ok());
        read_message(servers[i], 4095, &requests[i]);
    }
    for (int i = 0; i < kClients; ++i) {
        const std::string reply = "answer to " + requests[i];
        EXPECT_TRUE(servers[i].write(reply.data(), reply.size()).ok());
        // The client's side of the exchange shows whether this worked.
        (void)servers[i].flush();
        (void)servers[i].disconnect();
        servers[i].close();
    }
    for (auto &t : clients) {
        t.join();
    }
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(answers[i], "answer to " + std::to_string(i));
    }
}

TEST_F(PipeTest, LastInstanceClosedRemovesThePipe) {
    PipeInstance first = pipe_test::create(address_);
    PipeInstance second = pipe_test::create(address_);
    ASSERT_TRUE(first.valid());
    ASSERT_TRUE(second.valid());
    first.close();
    {
        PipeClient client = pipe_test::client(address_);
        EXPECT_TRUE(client.wait(10000).ok());
    }
    second.close();
    PipeClient client = pipe_test::client(address_);
    const platform::Status waited = client.wait(10000);
    EXPECT_EQ(waited.code(), Errc::no_endpoint) << waited.message();
    // The name can be created again afterwards.
    PipeInstance again = pipe_test::create(address_);
    EXPECT_TRUE(again.valid());
}

TEST_F(PipeTest, InstanceServesAgainAfterDisconnect) {
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    for (const std::string text : {"one", "two"}) {
        // A disconnected instance takes the next client only once it waits
        // for one again, so the server side runs ahead on its own thread.
        std::string got;
        std::jthread server_side([&] {
            if (server.connect().ok()) {
                read_message(server, 4095, &got);
                // The client's side of the exchange shows whether this worked.
                (void)server.write(got.data(), got.size());
                (void)server.flush();
                (void)server.disconnect();
            }
        });
        PipeClient client = pipe_test::client(address_);
        ASSERT_TRUE(connect_client(client));
        ASSERT_TRUE(send(client, text));
        std::string answer;
        EXPECT_TRUE(receive(client, 4095, &answer));
        client.close();
        server_side.join();
        EXPECT_EQ(got, text);
        EXPECT_EQ(answer, text);
    }
}

TEST_F(PipeTest, FlushWaitsUntilTheClientHasRead) {
    PipeInstance server;
    PipeClient client = pipe_test::client(address_);
    ASSERT_NO_FATAL_FAILURE(request_received(&server, &client));
    ASSERT_TRUE(server.write("answer", 6).ok());
    std::atomic<bool> flushed{false};
    std::jthread flusher([&] {
        // The client's side of the exchange shows whether this worked.
        (void)server.flush();
        flushed = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(flushed) << "flush returned before the client read the answer";
    std::string answer;
    EXPECT_TRUE(receive(client, 4095, &answer));
    EXPECT_EQ(answer, "answer");
    flusher.join();  // returns now that the answer has been read
    EXPECT_TRUE(flushed);
}

// What a disconnect does to an answer the client has not read yet: where
// it is kept (POSIX), a server need not wait for the client, and the client
// still reads all of it and then the end; Windows throws it away.
TEST_F(PipeTest, DisconnectKeepsOrDropsAnUnreadAnswerAsDeclared) {
    PipeInstance server;
    PipeClient client = pipe_test::client(address_);
    ASSERT_NO_FATAL_FAILURE(request_received(&server, &client));
    const std::string reply(3000, 'r');
    ASSERT_TRUE(server.write(reply.data(), reply.size()).ok());
    ASSERT_TRUE(server.disconnect().ok());
    server.close();
    std::string answer;
    const bool read_ok = receive(client, 4095, &answer);
    if (!kestrin_test::kPipeIsSocketFile) {
        EXPECT_TRUE(answer.empty()) << answer.size() << " bytes read after the disconnect";
    } else {
        EXPECT_TRUE(read_ok);
        EXPECT_EQ(answer, reply);
    }
}

// finish() ends the connection so that the client still reads the whole
// answer and then the end, on every system: Windows waits for the read,
// POSIX leaves the answer in the client's queue.
TEST_F(PipeTest, FinishLeavesTheAnswerForTheClient) {
    PipeInstance server;
    PipeClient client = pipe_test::client(address_);
    ASSERT_NO_FATAL_FAILURE(request_received(&server, &client));
    const std::string reply(3000, 'r');
    ASSERT_TRUE(server.write(reply.data(), reply.size()).ok());
    platform::Status finished;
    std::thread finisher([&] { finished = server.finish(); });
    std::string answer;
    EXPECT_TRUE(receive(client, 4095, &answer));
    EXPECT_EQ(answer, reply);
    finisher.join();
    EXPECT_TRUE(finished.ok()) << finished.message();
    char more[16];
    std::size_t got = 0;
    const platform::Status end = client.read(more, sizeof more, &got);
    EXPECT_EQ(end.code(), platform::Errc::peer_gone) << end.message();
}

// A wait for an instance when every one is taken ends with timed_out.
// Windows: the pipe's one instance serves another client. POSIX: the
// listener's queue of connections not yet accepted is full, which is also
// when an open without a wait finds it busy.
TEST_F(PipeTest, WaitForATakenPipeTimesOut) {
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    std::vector<PipeClient> holders;
    if (kestrin_test::kPipeIsSocketFile) {
        platform::Status status;
        for (int i = 0; i < 4096 && status.ok(); ++i) {
            holders.push_back(pipe_test::client(address_));
            status = holders.back().open();
        }
        ASSERT_EQ(status.code(), platform::Errc::busy) << status.message();
    } else {
        holders.push_back(pipe_test::client(address_));
        ASSERT_TRUE(connect_client(holders.back()));
    }
    PipeClient late = pipe_test::client(address_);
    const platform::Status waited = late.wait(200);
    EXPECT_EQ(waited.code(), platform::Errc::timed_out) << waited.message();
}

// Windows: an open that finds the free instance taken waits for the next
// one and opens it, so a pipe whose server keeps making instances is never
// a failure of the open. (POSIX holds the connection a wait made, so there
// an open after a wait does not race.) A client whose last wait was a short
// probe (the bridge's look whether a service it launched is there yet)
// still waits for the next instance: the probe's millisecond is no limit
// for that wait, so a crowd of first calls does not fail.
struct LostRace {
    const char *name;
    bool probed;  // a wait of 1 ms came before the open
};

void PrintTo(const LostRace &c, std::ostream *os) { *os << c.name; }

class PipeLostRace : public PipeTest, public testing::WithParamInterface<LostRace> {};

TEST_P(PipeLostRace, OpenTakesTheNextInstance) {
    if (kestrin_test::kPipeIsSocketFile) GTEST_SKIP() << "no race between wait and open on this system";
    std::jthread later;
    PipeInstance first = pipe_test::create(address_);
    ASSERT_TRUE(first.valid());
    PipeClient late = pipe_test::client(address_);
    if (GetParam().probed) {
        ASSERT_TRUE(late.wait(1).ok());
    }
    PipeClient holder = pipe_test::client(address_);
    ASSERT_TRUE(connect_client(holder));
    PipeInstance second;
    later = std::jthread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        second = pipe_test::create(address_);
    });
    const platform::Status opened = late.open();
    // Without a client, the second instance's connect below would wait for
    // ever.
    ASSERT_TRUE(opened.ok()) << opened.message();
    later.join();
    ASSERT_TRUE(second.valid());
    ASSERT_TRUE(second.connect().ok());
    ASSERT_TRUE(send(late, "late"));
    std::string got;
    read_message(second, 4095, &got);
    EXPECT_EQ(got, "late");
}

INSTANTIATE_TEST_SUITE_P(Cases, PipeLostRace,
                         testing::Values(LostRace{"no_wait_before", false}, LostRace{"after_a_short_probe", true}),
                         [](const testing::TestParamInfo<LostRace> &info) { return std::string(info.param.name); });

// Both ends can tell which process is at the other end of a connection.
TEST_F(PipeTest, EachEndKnowsThePeersProcess) {
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    PipeClient client = pipe_test::client(address_);
    int pid = -1;
    EXPECT_EQ(client.peer_pid(&pid).code(), platform::Errc::invalid);
    EXPECT_EQ(server.peer_pid(&pid).code(), platform::Errc::invalid);
    ASSERT_TRUE(connect_client(client));
    ASSERT_TRUE(server.connect().ok());
    ASSERT_TRUE(server.peer_pid(&pid).ok());
    EXPECT_EQ(pid, platform::current_pid());
    pid = -1;
    ASSERT_TRUE(client.peer_pid(&pid).ok());
    EXPECT_EQ(pid, platform::current_pid());
    EXPECT_TRUE(platform::check_endpoint(address_).ok());
}

}  // namespace
