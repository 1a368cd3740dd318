// A server giving way: once it stops taking clients, those that reached it
// before are still served, and a connect() blocked on another thread wakes
// with stopped instead of waiting for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "pipe.h"
#include "pipe_test_util.h"

namespace {

using platform::Errc;
using platform::PipeClient;
using platform::PipeInstance;
using pipe_test::connect_client;
using pipe_test::read_message;
using pipe_test::receive;
using pipe_test::send;

class PipeStopTest : public testing::Test {
protected:
    pipe_test::PipeFolder folder_;
    std::string address_ = folder_.new_address();
};

TEST_F(PipeStopTest, ClientThatArrivedBeforeTheStopIsServed) {
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    PipeClient early = pipe_test::client(address_);
    ASSERT_TRUE(connect_client(early));
    ASSERT_TRUE(send(early, "early"));

    platform::stop_accepting(address_);

    ASSERT_TRUE(server.connect().ok());
    std::string request;
    read_message(server, 4095, &request);
    EXPECT_EQ(request, "early");
    ASSERT_TRUE(server.write("served", 6).ok());
    std::string answer;
    EXPECT_TRUE(receive(early, 4095, &answer));
    EXPECT_EQ(answer, "served");
    // The client's side of the exchange shows whether this worked.
    (void)server.disconnect();
    EXPECT_EQ(server.connect().code(), Errc::stopped);
    PipeInstance later = pipe_test::create(address_);
    if (later.valid()) {
        EXPECT_EQ(later.connect().code(), Errc::stopped);
    }
}

TEST_F(PipeStopTest, BlockedConnectWakesWithStopped) {
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    platform::Status woke;
    std::jthread waiter([&] { woke = server.connect(); });
    // Give the waiter time to block; the stop must wake it either way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    platform::stop_accepting(address_);
    waiter.join();
    EXPECT_EQ(woke.code(), Errc::stopped) << woke.message();
}

TEST_F(PipeStopTest, StoppingAnAddressNobodyServesDoesNothing) {
    platform::stop_accepting(address_);
    PipeInstance server = pipe_test::create(address_);
    ASSERT_TRUE(server.valid());
    PipeClient client = pipe_test::client(address_);
    ASSERT_TRUE(connect_client(client));
    EXPECT_TRUE(server.connect().ok());
}

}  // namespace
