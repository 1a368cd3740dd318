// A fake helper process behind a fake HelperLink, and a fixture whose
// ApiCore starts fresh fake helpers, for the tests of the core's logic:
// what the library sent, how the helper answers, when it ends and how, who
// reaped it, and the core's trace lines and start-limit clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "api_core.h"

namespace gemxapis_fake {

using gemxapis::ApiCore;
using gemxapis::HelperEnd;
using gemxapis::HelperLink;
using gemxapis::LineStatus;
using gemxapis::StartLimit;
using gemxapis::Timeouts;

// The helper program path the tests initialize with.
inline const std::string kProgram = "/product/bin/gemx_helper";

// Polls pred until it holds; false after a bound that only guards hangs.
template <typename Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The fake helper process. It outlives its link, so a test can look at it
// after the library has dropped the link. Fields are guarded by m.
struct FakeHelper {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::string> output{"ready"};  // lines it has written, unread
    bool output_closed = false;
    std::vector<std::string> received;  // what the library sent, as written
    bool input_closed = false;
    bool exited = false;
    bool terminated = false;  // ended by the library's terminate()
    bool reaped = false;      // its end was collected by wait_for_end
    int end_waits = 0;        // calls of wait_for_end: more than one is a double reap
    int readers = 0;          // threads blocked in receive_line now
    HelperEnd how{HelperEnd::exited, 0};
    bool exits_at_end_of_input = true;
    bool overlapping_exchange = false;  // a request arrived before the last answer was read
    int pid = 4242;
    // The answer to one request line; nullopt: it never answers.
    std::function<std::optional<std::string>(const std::string &)> answer = [](const std::string &) {
        return std::optional<std::string>("0");
    };

    // Ends the process; m must be held.
    void end() {
        exited = true;
        output_closed = true;
        cv.notify_all();
    }

    // Ends the process from outside (a crash, a kill) as how says.
    void die(HelperEnd::Kind kind, unsigned code) {
        std::lock_guard<std::mutex> lock(m);
        if (exited) return;
        how = HelperEnd{kind, code};
        end();
    }

    // Waits (bounded, against hangs) until pred holds under m.
    template <typename Pred>
    bool wait_for(Pred pred) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(30), pred);
    }
};

class FakeLink final : public HelperLink {
public:
    explicit FakeLink(std::shared_ptr<FakeHelper> h) : h_(std::move(h)) {}

    bool send(std::string_view bytes) override {
        std::lock_guard<std::mutex> lock(h_->m);
        if (h_->input_closed || h_->exited) return false;
        if (!h_->output.empty()) h_->overlapping_exchange = true;
        std::string text(bytes);
        h_->received.push_back(text);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (auto a = h_->answer(text)) h_->output.push_back(*a);
        h_->cv.notify_all();
        return true;
    }

    LineStatus receive_line(std::string *line, int timeout_ms) override {
        std::unique_lock<std::mutex> lock(h_->m);
        auto ready = [&] { return !h_->output.empty() || h_->output_closed; };
        ++h_->readers;
        h_->cv.notify_all();
        bool got = true;
        if (timeout_ms < 0) h_->cv.wait(lock, ready);
        else got = h_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
        --h_->readers;
        if (!got) return LineStatus::timed_out;
        if (h_->output.empty()) return LineStatus::closed;
        *line = h_->output.front();
        h_->output.pop_front();
        return LineStatus::line;
    }

    void close_input() override {
        std::lock_guard<std::mutex> lock(h_->m);
        h_->input_closed = true;
        if (h_->exits_at_end_of_input) h_->end();
    }

    HelperEnd wait_for_end() override {
        std::unique_lock<std::mutex> lock(h_->m);
        ++h_->end_waits;
        h_->cv.wait(lock, [&] { return h_->exited; });
        h_->reaped = true;
        h_->cv.notify_all();
        return h_->how;
    }

    void terminate() override {
        std::lock_guard<std::mutex> lock(h_->m);
        if (h_->exited) return;
        h_->terminated = true;
        h_->how = HelperEnd{HelperEnd::signalled, 9};
        h_->end();
    }

    int process_id() const override { return h_->pid; }

private:
    std::shared_ptr<FakeHelper> h_;
};

// A core whose starter hands out fresh fake helpers, prepared by prepare_
// (which runs on the starting thread), with a trace and a clock the test
// reads and moves.
class GemxapisCoreTest : public ::testing::Test {
protected:
    GemxapisCoreTest()
        : core_(
              [this](const std::string &program) -> std::unique_ptr<HelperLink> {
                  std::lock_guard<std::mutex> lock(m_);
                  ++starts_;
                  programs_.push_back(program);
                  if (!start_works_) return nullptr;
                  auto h = std::make_shared<FakeHelper>();
                  h->pid = 4242 + starts_;
                  if (prepare_) prepare_(*h);
                  helpers_.push_back(h);
                  cv_.notify_all();
                  return std::make_unique<FakeLink>(h);
              },
              Timeouts{200, 200, 200}, StartLimit{5, 30000},
              [this](const char *function, const std::string &message) {
                  std::lock_guard<std::mutex> lock(m_);
                  trace_.emplace_back(function, message);
              },
              [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms_.load())); }) {}

    FakeHelper &helper(std::size_t i = 0) {
        std::lock_guard<std::mutex> lock(m_);
        return *helpers_.at(i);
    }
    int starts() {
        std::lock_guard<std::mutex> lock(m_);
        return starts_;
    }
    std::vector<std::pair<std::string, std::string>> trace() {
        std::lock_guard<std::mutex> lock(m_);
        return trace_;
    }
    // Waits (bounded, against hangs) until helper i has been started.
    FakeHelper &started_helper(std::size_t i) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait_for(lock, std::chrono::seconds(30), [&] { return helpers_.size() > i; });
        return *helpers_.at(i);
    }
    // Waits (bounded, against hangs) until helper i's end has been reaped.
    bool reaped(std::size_t i) {
        FakeHelper &h = helper(i);
        return h.wait_for([&] { return h.reaped; });
    }

    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<FakeHelper>> helpers_;        // guarded by m_
    std::vector<std::string> programs_;                       // guarded by m_
    std::vector<std::pair<std::string, std::string>> trace_;  // guarded by m_
    std::function<void(FakeHelper &)> prepare_;               // set before the starts it prepares
    bool start_works_ = true;                                 // likewise
    int starts_ = 0;                                          // guarded by m_
    std::atomic<long long> now_ms_{1000000};
    ApiCore core_;  // last: it stops its helpers before the rest goes
};

}  // namespace gemxapis_fake
