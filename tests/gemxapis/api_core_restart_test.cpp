// The helper's restarts over the fake link: a helper that ends is reaped
// and traced at once, the next exchange starts a new one under the same
// handle, only the exchange in flight fails, concurrent callers start one
// helper, the start limit holds restarts back until its window passes, and
// uninitialize ends everything, a restart in progress included.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_link.h"

namespace {

using namespace gemxapis_fake;
using Line = std::pair<std::string, std::string>;

// One way the first helper can end, and the text the watcher is expected to trace for it.
struct EndCase {
    const char *name;
    HelperEnd::Kind kind;
    unsigned code;
    const char *message;  // after "helper process 4243 "
};

// Lets gtest show a case by its name in test names and failures instead of as raw bytes.
void PrintTo(const EndCase &c, std::ostream *os) { *os << c.name; }

class GemxapisCoreEndTest : public GemxapisCoreTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(GemxapisCoreEndTest, ReapedAndTracedAtOnceAndReplacedByTheNextExchange) {
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    const gemx_api_handle_t kept = handle;
    // The helper ends with no exchange pending, so only the core's watcher can notice it.
    helper(0).die(GetParam().kind, GetParam().code);

    // Without any exchange: reaped, out of use, and traced.
    ASSERT_TRUE(reaped(0));
    // The watcher clears the process id on its own thread, so the test polls until it reads 0
    // rather than checking once.
    ASSERT_TRUE(eventually([&] { return core_.helper_process_id(handle) == 0; }));
    const Line ended{"watcher", std::string("helper process 4243 ") + GetParam().message};
    EXPECT_EQ(trace(), std::vector<Line>{ended});
    EXPECT_EQ(starts(), 1);

    // This exchange restarts under the same handle: the second helper gets the line, the dead one
    // got nothing and was waited for exactly once.
    EXPECT_EQ(core_.exchange(handle, "find_merge"), 0);
    EXPECT_EQ(handle, kept);
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(core_.helper_process_id(handle), helper(1).pid);
    EXPECT_EQ(helper(1).received, std::vector<std::string>{"find_merge\n"});
    EXPECT_TRUE(helper(0).received.empty());
    EXPECT_EQ(helper(0).end_waits, 1);
    // The remembered program, wherever the caller's directory is now.
    EXPECT_EQ(programs_, (std::vector<std::string>{kProgram, kProgram}));
    EXPECT_EQ(trace(), (std::vector<Line>{ended, {"restart", "helper process 4244 started"}}));
}

// The last argument names each instantiated test after its case.
INSTANTIATE_TEST_SUITE_P(Ends, GemxapisCoreEndTest,
                         ::testing::Values(EndCase{"killed", HelperEnd::signalled, 9, "ended by signal 9"},
                                           EndCase{"exited", HelperEnd::exited, 3, "ended with exit status 3"},
                                           EndCase{"reaped_elsewhere", HelperEnd::unknown, 0, "ended"}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(GemxapisCoreTest, OnlyTheExchangeInFlightFailsWhenTheHelperDies) {
    // Each helper started from here on answers "0" to every line except "hang", which it never
    // answers, holding that exchange open.
    prepare_ = [](FakeHelper &h) {
        h.answer = [](const std::string &line) -> std::optional<std::string> {
            if (line == "hang") return std::nullopt;
            return "0";
        };
    };
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    std::atomic<int> in_flight{-1};
    std::thread hung([&] { in_flight = core_.exchange(handle, "hang"); });
    FakeHelper &first = helper(0);
    // Waits until the first helper has "hang", so the queued callers start only once an exchange
    // is in flight.
    ASSERT_TRUE(first.wait_for([&] { return !first.received.empty(); }));

    // Callers that come meanwhile queue behind the hung exchange (or come
    // after the death); either way none of them is lost with the helper.
    constexpr int kQueued = 4;
    std::vector<std::atomic<int>> results(kQueued);
    std::vector<std::thread> queued;
    for (int i = 0; i < kQueued; ++i) {
        results[i] = -1;
        queued.emplace_back([&, i] { results[i] = core_.exchange(handle, "find_merge"); });
    }
    // Gives the queued threads time to block behind the hung exchange before the helper dies.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    first.die(HelperEnd::signalled, 9);
    hung.join();
    for (std::thread &t : queued) t.join();

    // Only the exchange in flight gets kHelperGone; all four queued callers succeed on the one
    // restarted helper.
    EXPECT_EQ(in_flight, gemxapis::kHelperGone);
    for (int i = 0; i < kQueued; ++i) EXPECT_EQ(results[i], 0) << i;
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(first.received, std::vector<std::string>{"hang\n"});
    EXPECT_EQ(helper(1).received.size(), static_cast<std::size_t>(kQueued));
}

TEST_F(GemxapisCoreTest, ConcurrentExchangesAfterADeathStartOneHelper) {
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    helper(0).die(HelperEnd::signalled, 9);
    ASSERT_TRUE(reaped(0));

    // 16 threads of 20 exchanges each: 320 lines, all expected at the single restarted helper.
    constexpr int kThreads = 16;
    constexpr int kEach = 20;
    // The latch releases every thread at once, so they race for the restart.
    std::latch go(kThreads);
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            go.arrive_and_wait();
            for (int i = 0; i < kEach; ++i)
                if (core_.exchange(handle, "find_merge") != 0) ++failed;
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(helper(1).received.size(), static_cast<std::size_t>(kThreads * kEach));
    // Stays false only if the core sends the helper one exchange at a time.
    EXPECT_FALSE(helper(1).overlapping_exchange);
}

TEST_F(GemxapisCoreTest, TheStartLimitHoldsRestartsBackUntilItsWindowPasses) {
    // At most 3 starts within 1000 ms of the test clock now_ms_.
    core_.set_start_limit(StartLimit{3, 1000});
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);  // the first of three starts
    const gemx_api_handle_t kept = handle;
    // Two deaths, each restarted by the next exchange: with the first start, three starts, all at
    // the same test time.
    for (std::size_t i = 0; i < 2; ++i) {
        helper(i).die(HelperEnd::signalled, 9);
        EXPECT_EQ(core_.exchange(handle, "find_merge"), 0) << i;
    }
    EXPECT_EQ(starts(), 3);

    helper(2).die(HelperEnd::signalled, 9);
    const Line limited{"restart", "helper process not restarted: 3 starts within 1000 ms"};
    // At 500 ms the three starts are still in the window, so a fourth is refused.
    now_ms_ += 500;
    EXPECT_EQ(core_.exchange(handle, "find_merge"), gemxapis::kStartLimited);
    // The watcher traces the helper's end on its own thread, before or
    // after the refusal: the refusal is looked for, not taken as the last
    // line.
    const std::vector<Line> refused = trace();
    EXPECT_NE(std::find(refused.begin(), refused.end(), limited), refused.end());
    // At 999 ms still refused; one more millisecond puts the starts 1000 ms behind, and the window
    // no longer counts them.
    now_ms_ += 499;
    EXPECT_EQ(core_.exchange(handle, "find_merge"), gemxapis::kStartLimited);
    EXPECT_EQ(starts(), 3);
    ASSERT_TRUE(reaped(2));

    // The three starts leave the window together.
    now_ms_ += 1;
    EXPECT_EQ(core_.exchange(handle, "find_merge"), 0);
    EXPECT_EQ(handle, kept);
    EXPECT_EQ(starts(), 4);
    const std::vector<Line> restarted = trace();
    // Helper pids count up from 4243, one per start, so the fourth start is 4246.
    EXPECT_NE(std::find(restarted.begin(), restarted.end(), (Line{"restart", "helper process 4246 started"})),
              restarted.end());
}

TEST_F(GemxapisCoreTest, AHelperThatDiesOnStartCannotSpin) {
    core_.set_start_limit(StartLimit{3, 1000});
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    // Each helper started from now on writes no ready line and exits with status 3 at once, so
    // every restart fails as not ready.
    prepare_ = [](FakeHelper &h) {
        h.output.clear();
        h.how = HelperEnd{HelperEnd::exited, 3};
        h.end();
    };
    helper(0).die(HelperEnd::signalled, 9);
    std::vector<int> results;
    for (int i = 0; i < 6; ++i) results.push_back(core_.exchange(handle, "find_merge"));
    using gemxapis::kNotReady;
    using gemxapis::kStartLimited;
    // Two restarts fail as not ready and use up the limit's other starts; after that the limit
    // refuses without starting anything, so restarts cannot loop.
    EXPECT_EQ(results,
              (std::vector<int>{kNotReady, kNotReady, kStartLimited, kStartLimited, kStartLimited, kStartLimited}));
    EXPECT_EQ(starts(), 3);
    // Each helper that failed to start is reaped and waited for once.
    for (std::size_t i = 1; i < 3; ++i) {
        EXPECT_TRUE(reaped(i));
        EXPECT_EQ(helper(i).end_waits, 1);
    }
    int not_ready = 0;
    for (const Line &line : trace())
        not_ready += line == Line{"restart", "helper process not restarted: it was not ready"};
    EXPECT_EQ(not_ready, 2);

    prepare_ = nullptr;
    // With prepare_ cleared and the window passed, the next restart succeeds.
    now_ms_ += 1000;
    EXPECT_EQ(core_.exchange(handle, "find_merge"), 0);
}

TEST_F(GemxapisCoreTest, ARestartThatCannotStartFailsAndTheNextOneTriesAgain) {
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    helper(0).die(HelperEnd::signalled, 9);
    // The fake start fails, so the restart reports kStartFailed and traces why.
    start_works_ = false;
    EXPECT_EQ(core_.exchange(handle, "find_merge"), gemxapis::kStartFailed);
    EXPECT_EQ(trace().back(), (Line{"restart", "helper process not restarted: the program could not be started"}));
    start_works_ = true;
    EXPECT_EQ(core_.exchange(handle, "find_merge"), 0);
    // The failed attempt counts too: the first start, the failed one and the one that worked.
    EXPECT_EQ(starts(), 3);
}

TEST_F(GemxapisCoreTest, InitializeAfterADeathKeepsTheHandleAndIsNotHeldBackByTheLimit) {
    // A limit of one start: the first start uses it, so the exchange after the death is refused.
    core_.set_start_limit(StartLimit{1, 1000});
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    helper(0).die(HelperEnd::signalled, 9);
    EXPECT_EQ(core_.exchange(handle, "find_merge"), gemxapis::kStartLimited);

    gemx_api_handle_t again = 0;
    // Another program path is not taken: the handle is kept, the remembered kProgram is started,
    // and the limit does not hold this start back.
    ASSERT_EQ(core_.initialize(&again, "/elsewhere/bin/gemx_helper"), 0);
    EXPECT_EQ(again, handle);
    EXPECT_EQ(starts(), 2);
    EXPECT_EQ(programs_.back(), kProgram);
    EXPECT_EQ(core_.exchange(handle, "find_merge"), 0);
}

TEST_F(GemxapisCoreTest, UninitializeAfterADeathEndsEverything) {
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    const gemx_api_handle_t old = handle;
    helper(0).die(HelperEnd::signalled, 9);
    ASSERT_TRUE(reaped(0));
    ASSERT_TRUE(eventually([&] { return core_.helper_process_id(handle) == 0; }));

    // uninitialize zeroes the caller's handle; the old value is no longer current.
    EXPECT_EQ(core_.uninitialize(&handle), 0);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(core_.exchange(old, "find_merge"), gemxapis::kNotCurrentHandle);
    EXPECT_EQ(starts(), 1);
    // No restart happens, and the dead helper was waited for only once.
    EXPECT_EQ(helper(0).end_waits, 1);

    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    // A fresh initialize gives a new handle value.
    EXPECT_NE(handle, old);
    EXPECT_EQ(core_.exchange(handle, "find_merge"), 0);
}

TEST_F(GemxapisCoreTest, UninitializeEndsARestartWaitingForItsReadyLine) {
    // A ready wait this long would show as a hang if uninitialize waited
    // for it instead of ending it.
    core_.set_timeouts(Timeouts{120000, 200, 200});
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    const gemx_api_handle_t old = handle;
    // Helpers started from now on write no ready line, so the restart waits for one.
    prepare_ = [](FakeHelper &h) { h.output.clear(); };
    helper(0).die(HelperEnd::signalled, 9);
    std::atomic<int> result{0};
    std::thread restarting([&] { result = core_.exchange(handle, "find_merge"); });
    FakeHelper &second = started_helper(1);
    // readers above zero shows the restart is blocked reading from the second helper.
    ASSERT_TRUE(second.wait_for([&] { return second.readers > 0; }));

    EXPECT_EQ(core_.uninitialize(&handle), 0);
    restarting.join();
    // Ending the restart fails its exchange; the second helper is terminated and reaped.
    EXPECT_NE(result, 0);
    EXPECT_TRUE(second.terminated);
    EXPECT_TRUE(reaped(1));
    EXPECT_EQ(core_.exchange(old, "find_merge"), gemxapis::kNotCurrentHandle);
    EXPECT_EQ(starts(), 2);
}

}  // namespace

namespace {

using gemxapis::describe_result;
using gemxapis::EventSink;
using gemxapis::HelperEvent;

// The events a sink received, in order, as "<kind> <pid> <text>".
class EventLog {
public:
    // The mutex is taken because events arrive on the watcher's thread as well as on callers'
    // threads; each kind is named by indexing kNames with e.kind.
    EventSink sink() {
        return [this](const HelperEvent &e) {
            static const char *const kNames[] = {"started", "ended", "not_started"};
            std::lock_guard<std::mutex> lock(m_);
            lines_.push_back(std::string(kNames[e.kind]) + " " + std::to_string(e.pid) + " " + e.text);
        };
    }
    std::vector<std::string> lines() {
        std::lock_guard<std::mutex> lock(m_);
        return lines_;
    }

private:
    std::mutex m_;
    std::vector<std::string> lines_;
};

}  // namespace

TEST_F(GemxapisCoreTest, EventsTellEachStartUnaskedEndAndHeldBackRestartButNotAStop) {
    EventLog events;
    core_.set_event_sink(events.sink());
    core_.set_start_limit(StartLimit{2, 1000});
    gemx_api_handle_t handle = 0;
    ASSERT_EQ(core_.initialize(&handle, kProgram), 0);
    // An end is reported by the helper's watcher after the reaping: each is
    // waited for, so that the next step's events come after it.
    helper(0).die(HelperEnd::signalled, 9);
    // Two lines: the first start and its end.
    ASSERT_TRUE(eventually([&] { return events.lines().size() == 2; }));
    EXPECT_EQ(core_.exchange(handle, "find_merge"), 0);
    helper(1).die(HelperEnd::exited, 3);
    ASSERT_TRUE(eventually([&] { return events.lines().size() == 4; }));
    // Both of the 2 allowed starts fall within 1000 ms, so this restart is refused with a
    // not_started event of pid 0.
    EXPECT_EQ(core_.exchange(handle, "find_merge"), gemxapis::kStartLimited);
    now_ms_ += 1000;
    // Past the window, a start that fails adds the second not_started; the one after it starts
    // 4246.
    start_works_ = false;
    EXPECT_EQ(core_.exchange(handle, "find_merge"), gemxapis::kStartFailed);
    start_works_ = true;
    EXPECT_EQ(core_.exchange(handle, "find_merge"), 0);
    // This end is asked for, so no ended line follows the last start.
    EXPECT_EQ(core_.uninitialize(&handle), 0);

    EXPECT_EQ(events.lines(), (std::vector<std::string>{
                                  "started 4243 helper process 4243 started",
                                  "ended 4243 helper process 4243 ended by signal 9",
                                  "started 4244 helper process 4244 started",
                                  "ended 4244 helper process 4244 ended with exit status 3",
                                  "not_started 0 helper process not restarted: 2 starts within 1000 ms",
                                  "not_started 0 helper process not restarted: the program could not be started",
                                  "started 4246 helper process 4246 started",
                              }));
}

TEST(GemxapisResults, EveryResultHasItsOwnText) {
    std::vector<std::string> texts;
    // Every listed result code must map to a text of its own.
    for (int r : {0, 1, 2, 3, 101, 102, 103, 104, 105, 106, 107, 108}) texts.emplace_back(describe_result(r));
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(std::unique(texts.begin(), texts.end()), texts.end());
    // 4 and -1, outside the list, share one text.
    EXPECT_EQ(std::string(describe_result(4)), describe_result(-1));
}
