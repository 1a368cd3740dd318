// The restart of the helper with real processes and signals: a driver
// process holds the real library as the service does (the handle from one
// initialize, the current directory elsewhere afterwards), and the test
// kills the driver's helper from outside. The helper is reaped at once, the
// next operations run on a new helper and reach its journal, the trace
// tells the end and the start, and restarts that come too fast are held
// back without harm to the driver until the start limit's window passes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gemxapis.h"
#include "gemxapis_process_end.h"
#include "test_common.h"
#include "test_process.h"
#include "veyraks.h"

namespace {

using kestrin_test::TempDir;

const char kTraceVariable[] = "KESTRIN_GEMXAPIS_TRACE_DIR";

// A path as the journal writes it.
std::string journaled(const std::string &path) { return kestrin_test::journal_field(path); }

// The library's trace line for a message of its function.
std::string library_line(const std::string &function, const std::string &message) {
    return "libgemxapis::api_core::" + function + "::" + message;
}

// Polls pred until it holds; false after a bound that only guards hangs.
template <typename Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// The lines of text, each ended by "\n".
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// True when expected occurs in lines in this order, not necessarily adjacent.
bool in_order(const std::vector<std::string> &lines, const std::vector<std::string> &expected) {
    std::size_t next = 0;
    for (const std::string &line : lines)
        if (next < expected.size() && line == expected[next]) ++next;
    return next == expected.size();
}

// One driver serving with the real helper, in a private temporary folder
// (for the journal) and with its own trace folder.
class GemxapisRestartTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[1024];
        ASSERT_EQ(fileutl_get_tmpdir(0, dir, sizeof dir, 0), 0);
        journal_ = std::string(dir) + kestrin_test::separator() + "gemx_helper.journal";
        file_ = work_.file("file.txt");
        ASSERT_TRUE(kestrin_test::write_file(file_, "x"));

        // Only the driver traces: the variable is set for its start alone,
        // so this process's own copy of the library never opens a log here.
        {
            const kestrin_test::ScopedEnv trace(kTraceVariable, traces_.path().c_str());
            driver_ = kestrin_test::start_piped_process(kestrin_test::program_path("gemxapis_driver"),
                                                        {"serve", kestrin_test::product_dir(), work_.path()});
        }
        ASSERT_TRUE(driver_);
        ASSERT_EQ(reply(), "ready");
        trace_file_ = traces_.file("gemxapis_log_" + std::to_string(driver_->pid()) + ".txt");
    }

    void TearDown() override { driver_.reset(); }

    std::string reply() {
        std::string line;
        return driver_->read_line(&line) ? line : "(the driver ended)";
    }

    // The driver's answer to command, after the word it begins with.
    std::string ask(const std::string &command, const std::string &word) {
        if (!driver_->write_line(command)) return "(the driver ended)";
        std::string line = reply();
        if (line.rfind(word + " ", 0) != 0) {
            ADD_FAILURE() << command << " answered " << line;
            return "-1";
        }
        return line.substr(word.size() + 1);
    }

    int helper_pid() { return std::atoi(ask("pid", "pid").c_str()); }
    int history(const std::string &path) { return std::atoi(ask("history " + path, "result").c_str()); }
    void limit(int starts, int window_ms) {
        ASSERT_TRUE(driver_->write_line("limit " + std::to_string(starts) + " " + std::to_string(window_ms)));
        ASSERT_EQ(reply(), "ok");
    }

    // Kills the helper from outside and waits, without any operation, until
    // it is gone and the driver keeps no zombie of it.
    void kill_helper_and_wait_for_the_reaping(int pid) {
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(kestrin_test::kill_process(pid));
        EXPECT_TRUE(eventually([&] {
            return !kestrin_test::process_running(pid) && kestrin_test::unreaped_children(driver_->pid()).empty();
        })) << "helper "
            << pid << " was not reaped";
        const std::string ended =
            library_line("watcher", "helper process " + std::to_string(pid) + " " + gemxapis_test::killed_end());
        EXPECT_TRUE(eventually([&] { return in_order(trace(), {ended}); })) << "no line: " << ended;
    }

    std::vector<std::string> trace() { return lines_of(kestrin_test::read_file(trace_file_)); }

    // The journal lines written since the last call.
    std::vector<std::string> new_journal_lines() {
        std::string text = kestrin_test::read_file(journal_);
        std::string fresh = text.size() > seen_ ? text.substr(seen_) : std::string();
        seen_ = text.size();
        return lines_of(fresh);
    }

    TempDir temp_{"gemxtmp"};
    kestrin_test::ScopedTempDirEnv temp_env_{temp_.path()};
    TempDir work_{"gemxwork"};
    TempDir traces_{"gemxtrace"};
    std::string journal_;
    std::string file_;
    std::string trace_file_;
    std::size_t seen_ = 0;
    std::unique_ptr<kestrin_test::Process> driver_;
};

TEST_F(GemxapisRestartTest, AKilledHelperIsReapedAtOnceAndTheNextOperationsRunOnANewOne) {
    int pid = helper_pid();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        kill_helper_and_wait_for_the_reaping(pid);
        EXPECT_EQ(helper_pid(), 0);

        // The handle from initialize still serves, with the helper program
        // remembered from then although the driver's directory moved.
        EXPECT_EQ(history(file_), 0);
        EXPECT_EQ(history(file_), 0);
        EXPECT_EQ(new_journal_lines(), std::vector<std::string>(2, "history\t" + journaled(file_)));
        const int next = helper_pid();
        EXPECT_GT(next, 0);
        EXPECT_NE(next, pid);
        EXPECT_TRUE(kestrin_test::process_running(next));
        EXPECT_TRUE(in_order(trace(), {library_line("watcher", "helper process " + std::to_string(pid) + " " +
                                                                   gemxapis_test::killed_end()),
                                       library_line("restart", "helper process " + std::to_string(next) + " started")}))
            << ::testing::PrintToString(trace());
        pid = next;
    }
    EXPECT_TRUE(kestrin_test::unreaped_children(driver_->pid()).empty());

    // Its end of input makes the driver uninitialize: the last helper goes
    // with it and nothing more is started.
    driver_->close_input();
    EXPECT_EQ(gemxapis_test::exit_status(*driver_), 0);
    EXPECT_FALSE(kestrin_test::process_running(pid));
}

TEST_F(GemxapisRestartTest, RestartsPastTheStartLimitWaitForItsWindow) {
    // Three starts in a window long enough for any machine: initialize's
    // and two restarts.
    limit(3, 600000);
    for (int i = 0; i < 2; ++i) {
        kill_helper_and_wait_for_the_reaping(helper_pid());
        EXPECT_EQ(history(file_), 0);
    }
    EXPECT_EQ(new_journal_lines().size(), 2u);

    kill_helper_and_wait_for_the_reaping(helper_pid());
    EXPECT_NE(history(file_), 0);
    EXPECT_NE(history(file_), 0);
    EXPECT_TRUE(in_order(trace(), {library_line("restart", "helper process not restarted: 3 starts within 600000 ms")}))
        << ::testing::PrintToString(trace());
    // The driver lives on without a helper, and nothing reached a journal.
    EXPECT_EQ(helper_pid(), 0);
    EXPECT_TRUE(new_journal_lines().empty());

    // A short window has passed soon: then the next operation starts a
    // helper again.
    limit(3, 1000);
    int result = -1;
    EXPECT_TRUE(eventually([&] { return (result = history(file_)) == 0; }));
    EXPECT_EQ(new_journal_lines(), std::vector<std::string>{"history\t" + journaled(file_)});
    EXPECT_GT(helper_pid(), 0);
    EXPECT_TRUE(kestrin_test::unreaped_children(driver_->pid()).empty());
}

}  // namespace
