// The helper's life and the line exchanges of libgemxapis, over a fake
// helper link: start, ready line, answers, stale handles, broken helpers,
// and stopping while other threads exchange.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "fake_link.h"

namespace {

using namespace gemxapis_fake;

// Initialize returns only after it has read the fake helper's first output line, which is "ready"
// by default. Uninitialize closes the helper's input, and the default exits_at_end_of_input makes
// close_input end the helper. That is why exited is set while terminated, which only terminate()
// sets, stays false.
TEST_F(GemxapisCoreTest, InitializeWaitsForReadyAndUninitializeEndsTheHelper) {
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    EXPECT_NE(handle, 0);
    EXPECT_EQ(core_.helper_process_id(handle), helper().pid);

    EXPECT_EQ(core_.uninitialize(&handle), 0);
    EXPECT_EQ(handle, 0);
    EXPECT_TRUE(helper().input_closed);
    EXPECT_TRUE(helper().exited);
    EXPECT_FALSE(helper().terminated);
    EXPECT_EQ(core_.helper_process_id(handle), 0);
    // Reaped once, by its watcher; a stop asked for is no news for the trace.
    EXPECT_TRUE(helper().reaped);
    // end_waits counts calls of wait_for_end. One call means the watcher collected this helper's
    // end and nothing collected it a second time.
    EXPECT_EQ(helper().end_waits, 1);
    // The trace receives nothing because this helper ended only when uninitialize asked it to.
    EXPECT_TRUE(trace().empty());
}

// The second initialize finds a helper running and hands back the same handle. The starter counts
// one start, not two.
TEST_F(GemxapisCoreTest, InitializeWhileAHelperRunsKeepsIt) {
    gemx_api_handle_t first = 0;
    gemx_api_handle_t second = 0;
    ASSERT_EQ(core_.initialize(&first, kProgram), 0);
    ASSERT_EQ(core_.initialize(&second, kProgram), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(starts(), 1);
}

// Null pointers are refused before any helper is started, so the starter never runs and starts()
// stays at 0.
TEST_F(GemxapisCoreTest, NullHandlePointersAreRefused) {
    EXPECT_EQ(core_.initialize(nullptr, kProgram), gemxapis::kBadArgument);
    EXPECT_EQ(core_.uninitialize(nullptr), gemxapis::kBadArgument);
    EXPECT_EQ(starts(), 0);
}

TEST_F(GemxapisCoreTest, AHelperThatCannotStartFails) {
    // With start_works_ false the fixture's starter returns nullptr instead of a link, which
    // initialize reports as kStartFailed.
    start_works_ = false;
    gemx_api_handle_t handle = 0;
    EXPECT_EQ(core_.initialize(&handle, kProgram), gemxapis::kStartFailed);
    EXPECT_EQ(handle, 0);
}

// prepare runs inside the starter, on the fresh FakeHelper before its link goes to the core, so it
// decides what the core reads first.
struct NotReadyCase {
    const char *name;
    std::function<void(FakeHelper &)> prepare;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const NotReadyCase &c, std::ostream *os) { *os << c.name; }

class GemxapisCoreNotReadyTest : public GemxapisCoreTest, public ::testing::WithParamInterface<NotReadyCase> {};

// Every case gives a helper whose first line is not "ready". Initialize must fail, leave the
// handle at 0 and leave that helper ended.
TEST_P(GemxapisCoreNotReadyTest, FailsAndLeavesNoHelper) {
    prepare_ = GetParam().prepare;
    gemx_api_handle_t handle = 0;
    EXPECT_EQ(core_.initialize(&handle, kProgram), gemxapis::kNotReady);
    EXPECT_EQ(handle, 0);
    // In "silent_and_deaf", close_input no longer ends the helper, so exited can then only come
    // from the core calling terminate().
    EXPECT_TRUE(helper().exited);
    // Handle 0 from the failed start is never current.
    EXPECT_EQ(core_.exchange(handle, "find_merge"), gemxapis::kNotCurrentHandle);
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, GemxapisCoreNotReadyTest,
    ::testing::Values(NotReadyCase{"exits",
                                   [](FakeHelper &h) {
                                       // Removing "ready" and calling end() sets output_closed, so
                                       // the core's receive_line returns closed instead of a line.
                                       h.output.clear();
                                       h.end();
                                   }},
                      NotReadyCase{"says_something_else", [](FakeHelper &h) { h.output = {"hello"}; }},
                      NotReadyCase{"stays_silent", [](FakeHelper &h) { h.output.clear(); }},
                      NotReadyCase{"silent_and_deaf",
                                   [](FakeHelper &h) {
                                       // Nothing is written and output_closed stays false, so only
                                       // receive_line's timeout can end the core's wait.
                                       h.output.clear();
                                       h.exits_at_end_of_input = false;
                                   }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(GemxapisCoreTest, ExchangeSendsOneLineAndPassesTheAnswerOn) {
    prepare_ = [](FakeHelper &h) {
        // FakeLink::send strips the trailing newline before it calls answer, so the comparisons
        // use the bare request.
        h.answer = [](const std::string &line) -> std::optional<std::string> {
            if (line == "history\t/a") return "0";
            if (line == "history\t/missing") return "1";
            return "-7";
        };
    };
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    // The core turns the answer line into the result, so "0" gives 0, "1" gives 1 and "-7" gives
    // -7.
    EXPECT_EQ(core_.exchange(handle, "history\t/a"), 0);
    EXPECT_EQ(core_.exchange(handle, "history\t/missing"), 1);
    EXPECT_EQ(core_.exchange(handle, "other"), -7);
    // received keeps the bytes exactly as sent, so each exchange wrote its line once with one "\n"
    // added.
    EXPECT_EQ(helper().received, (std::vector<std::string>{"history\t/a\n", "history\t/missing\n", "other\n"}));
}

TEST_F(GemxapisCoreTest, StaleHandlesAreRefusedWithoutReachingTheHelper) {
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    gemx_api_handle_t old = handle;
    // 0, the next number and the negated handle must all be refused; the << prints the handle that
    // got through.
    for (gemx_api_handle_t wrong : {0, handle + 1, -handle})
        EXPECT_EQ(core_.exchange(wrong, "find_merge"), gemxapis::kNotCurrentHandle) << wrong;
    ASSERT_EQ(core_.uninitialize(&handle), 0);
    EXPECT_EQ(core_.exchange(old, "find_merge"), gemxapis::kNotCurrentHandle);
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    // A helper started after uninitialize gets a different handle, so the old one stays refused.
    EXPECT_NE(handle, old);
    EXPECT_EQ(core_.exchange(old, "find_merge"), gemxapis::kNotCurrentHandle);
    // helper(0) is the first helper and helper(1) the one from the second initialize. Neither got
    // a line, so each refusal happened before any send.
    EXPECT_TRUE(helper(0).received.empty());
    EXPECT_TRUE(helper(1).received.empty());
}

TEST_F(GemxapisCoreTest, UninitializeWithAWrongHandleLeavesTheHelperRunning) {
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    gemx_api_handle_t wrong = handle + 1;
    // A handle that is not current is refused, yet uninitialize still zeroes the variable it was
    // given. The running helper's input stays open.
    EXPECT_EQ(core_.uninitialize(&wrong), gemxapis::kNotCurrentHandle);
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(helper().input_closed);
    EXPECT_EQ(core_.exchange(handle, "find_merge"), 0);
}

struct BrokenCase {
    const char *name;
    std::function<void(FakeHelper &)> prepare;
    // The result the broken exchange must return.
    int result;
};

void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

class GemxapisCoreBrokenTest : public GemxapisCoreTest, public ::testing::WithParamInterface<BrokenCase> {};

// The breakage is applied after initialize, so the ready line was read normally and only the next
// exchange meets the broken helper.
TEST_P(GemxapisCoreBrokenTest, FailsAloneAndTheNextExchangeRunsOnAFreshHelper) {
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    // Each prepare locks h.m because the core's watcher may already be waiting on this helper in
    // wait_for_end.
    GetParam().prepare(helper());
    EXPECT_EQ(core_.exchange(handle, "find_merge"), GetParam().result);
    // The broken helper is ended at once, whether it still ran or not, and
    // reaped without waiting for the next exchange.
    ASSERT_TRUE(reaped(0));
    // The process id falls to 0 only after the watcher's reap, which runs on another thread, so
    // the test polls for it.
    EXPECT_TRUE(eventually([&] { return core_.helper_process_id(handle) == 0; }));
    // The same handle carries on with a fresh helper.
    EXPECT_EQ(core_.exchange(handle, "find_merge"), 0);
    // The second start comes from this exchange, not from initialize.
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(core_.helper_process_id(handle), helper(1).pid);
    EXPECT_EQ(helper(1).received, std::vector<std::string>{"find_merge\n"});
    gemx_api_handle_t again = 0;
    // Initialize while the replacement runs keeps it: same handle and no third start.
    ASSERT_EQ(core_.initialize(&again, kProgram), 0);
    EXPECT_EQ(again, handle);
    EXPECT_EQ(starts(), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Helpers, GemxapisCoreBrokenTest,
    ::testing::Values(BrokenCase{"died_with_the_request",
                                 [](FakeHelper &h) {
                                     std::lock_guard<std::mutex> l(h.m);
                                     // Called with h.m held, by the send of the request.
                                     h.answer = [&h](const std::string &) {
                                         h.end();
                                         return std::optional<std::string>();
                                     };
                                 },
                                 gemxapis::kHelperGone},
                      BrokenCase{"closed_output_after_reading",
                                 [](FakeHelper &h) {
                                     std::lock_guard<std::mutex> l(h.m);
                                     // The helper reads the request but writes nothing. With
                                     // output_closed set, receive_line returns closed.
                                     h.answer = [](const std::string &) { return std::nullopt; };
                                     h.output_closed = true;
                                 },
                                 gemxapis::kHelperGone},
                      BrokenCase{"answered_nonsense",
                                 [](FakeHelper &h) {
                                     std::lock_guard<std::mutex> l(h.m);
                                     // An answer that is not a number is kBadAnswer, not
                                     // kHelperGone.
                                     h.answer = [](const std::string &) { return std::optional<std::string>("zero"); };
                                 },
                                 gemxapis::kBadAnswer},
                      BrokenCase{"answered_nothing",
                                 [](FakeHelper &h) {
                                     std::lock_guard<std::mutex> l(h.m);
                                     // An empty line counts as a bad answer too.
                                     h.answer = [](const std::string &) { return std::optional<std::string>(""); };
                                 },
                                 gemxapis::kBadAnswer}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(GemxapisCoreTest, AHelperThatIgnoresEndOfInputIsKilled) {
    // close_input now leaves the helper running, so uninitialize can end it only through
    // terminate(), and it still returns 0.
    prepare_ = [](FakeHelper &h) { h.exits_at_end_of_input = false; };
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    EXPECT_EQ(core_.uninitialize(&handle), 0);
    EXPECT_TRUE(helper().input_closed);
    EXPECT_TRUE(helper().terminated);
}

TEST_F(GemxapisCoreTest, UninitializeDuringAHungExchangeKillsTheHelper) {
    // The helper reads every request but never answers, so the worker's exchange blocks in
    // receive_line.
    prepare_ = [](FakeHelper &h) { h.answer = [](const std::string &) { return std::nullopt; }; };
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    // Starts at -1, which is not kStopping, so an exchange that never returned fails the check.
    std::atomic<int> result{-1};
    std::thread worker([&] { result = core_.exchange(handle, "history\t/a"); });
    {
        // Wait until the request has reached the helper.
        std::unique_lock<std::mutex> lock(helper().m);
        // send pushes onto received and notifies cv under h.m, so this wait ends only once the
        // request is inside the helper.
        helper().cv.wait(lock, [&] { return !helper().received.empty(); });
    }
    gemx_api_handle_t h = handle;
    EXPECT_EQ(core_.uninitialize(&h), 0);
    worker.join();
    EXPECT_EQ(result, gemxapis::kStopping);
    // terminate() sets terminated only on a helper that has not exited. This helper would also
    // exit at end of input, so the test needs terminate() to reach it before close_input does.
    EXPECT_TRUE(helper().terminated);
}

TEST_F(GemxapisCoreTest, ConcurrentExchangesAreCarriedOutOneAtATime) {
    prepare_ = [](FakeHelper &h) {
        // The answer is the request's length, so a mixed-up answer shows.
        h.answer = [](const std::string &line) { return std::optional<std::string>(std::to_string(line.size())); };
    };
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                std::string line = "history\t/" + std::string(static_cast<std::size_t>(t * 7 + i % 13), 'p');
                if (core_.exchange(handle, line) != static_cast<int>(line.size())) ++wrong;
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(wrong, 0);
    // send sets overlapping_exchange when an earlier answer is still unread. Staying false shows
    // that no request went out before the previous answer was taken.
    EXPECT_FALSE(helper().overlapping_exchange);
    // 16 threads times 300 exchanges gives 4800 lines, so no exchange was lost or sent twice.
    EXPECT_EQ(helper().received.size(), 16u * 300u);
}

TEST_F(GemxapisCoreTest, UninitializeWhileThreadsExchangeEndsThemCleanly) {
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    const gemx_api_handle_t used = handle;
    std::atomic<int> done{0};
    std::atomic<bool> stop{false};
    std::atomic<int> unexpected{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // Exchanges that begin as the helper stops may get kStopping, and those that begin after
        // it stopped get kNotCurrentHandle. Any other failure is counted.
        threads.emplace_back([&] {
            while (!stop) {
                int r = core_.exchange(used, "find_merge");
                if (r != 0 && r != gemxapis::kStopping && r != gemxapis::kNotCurrentHandle) ++unexpected;
                ++done;
            }
        });
    }
    while (done < 200) std::this_thread::yield();
    // The default answer "0" is queued inside send, so no exchange can hang. The helper therefore
    // ends at end of input, which is why terminated stays false.
    EXPECT_EQ(core_.uninitialize(&handle), 0);
    EXPECT_EQ(handle, 0);
    // Every exchange that starts now fails at once.
    EXPECT_EQ(core_.exchange(used, "find_merge"), gemxapis::kNotCurrentHandle);
    stop = true;
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(unexpected, 0);
    // Not killed: close_input was enough.
    EXPECT_FALSE(helper().terminated);
}

}  // namespace
