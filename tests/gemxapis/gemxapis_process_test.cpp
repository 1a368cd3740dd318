// libgemxapis with the real helper program bin/gemx_helper (and misbehaving
// stand-ins for it): start and stop, the journal line of every operation,
// results, concurrency, a helper that dies and is replaced, and a helper
// that outlives nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "api_core.h"
#include "gemxapis.h"
#include "gemxapis_testing.h"
#include "test_common.h"
#include "test_process.h"
#include "veyraks.h"

namespace {

namespace fs = std::filesystem;
using kestrin_test::TempDir;

// A path as the journal writes it: only the backslash of the paths used
// here needs escaping.
std::string journaled(const std::string &path) {
    std::string out;
    for (char c : path) {
        // Example: a path "C:\tmp\a" comes out as "C:\\tmp\\a".
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// Waits (bounded) until process pid has ended; false when it still runs.
bool ends_within(int pid, std::chrono::seconds limit) {
    // Polls every 20 ms until the process is gone or the limit passes.
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (kestrin_test::process_running(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Each test runs with the product tree as current directory, a private
// temporary directory for the journal, and the helper stopped at the end.
class GemxapisHelperProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        saved_cwd_ = fs::current_path();
        // The helper is looked up relative to the current directory, so each test starts inside
        // the product tree.
        fs::current_path(kestrin_test::product_dir());
        char dir[1024];
        // The journal is read from the directory fileutl_get_tmpdir reports. SetUp runs after
        // temp_env_ was constructed, so this can point into temp_.
        ASSERT_EQ(fileutl_get_tmpdir(0, dir, sizeof dir, 0), 0);
        journal_ = std::string(dir) + kestrin_test::separator() + "gemx_helper.journal";
        file_ = work_.file("file.txt");
        ASSERT_TRUE(kestrin_test::write_file(file_, "x"));
        // missing_ is never created, so operations on it are expected to fail.
        missing_ = work_.file("missing");
    }

    void TearDown() override {
        // Stops any helper a test left running, so the next test starts with none.
        if (handle_ != 0) gemx_api_uninitialize(&handle_);
        // Puts back the timeouts, start limit, fake-helper mode and directory that tests change,
        // so nothing carries over into the next test.
        gemx_api_testing_set_timeouts(30000, 2000, 5000);
        gemx_api_testing_set_start_limit(5, 30000);
        kestrin_test::set_env("GEMXAPIS_FAKE_HELPER", nullptr);
        fs::current_path(saved_cwd_);
    }

    // The journal lines written since the last call; each must be whole.
    std::vector<std::string> new_journal_lines() {
        std::string text = kestrin_test::read_file(journal_);
        // seen_ counts the bytes already handed out. A file no longer than that gives no lines.
        std::string fresh = text.size() > seen_ ? text.substr(seen_) : std::string();
        seen_ = text.size();
        std::vector<std::string> lines;
        std::size_t start = 0;
        while (start < fresh.size()) {
            std::size_t end = fresh.find('\n', start);
            // A line cut off without a newline is a failure. seen_ has already moved past it, so
            // it is not reported twice.
            if (end == std::string::npos) {
                ADD_FAILURE() << "journal ends inside a line: " << fresh.substr(start);
                break;
            }
            lines.push_back(fresh.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // A temporary product tree whose bin/gemx_helper is the fake helper.
    void use_fake_helper(const TempDir &tree, const char *mode) {
        fs::create_directories(fs::path(tree.path()) / "bin");
        std::string suffix = kestrin_test::kProgramSuffix;
        // The built fake helper is copied under the name the library looks for, keeping the
        // platform's program suffix.
        fs::copy_file(fs::path(kestrin_test::bin_dir()) / ("gemxapis_fake_helper" + suffix),
                      fs::path(tree.path()) / "bin" / ("gemx_helper" + suffix));
        // The helper is started by the library as a child of this process and reads its mode from
        // this variable.
        kestrin_test::set_env("GEMXAPIS_FAKE_HELPER", mode);
        // Moving into the tree makes initialize find the fake helper instead of the real one.
        fs::current_path(tree.path());
    }

    TempDir temp_{"gemxtmp"};
    // Declared after temp_, so the directory exists before temp_env_ is constructed with its path.
    kestrin_test::ScopedTempDirEnv temp_env_{temp_.path()};
    TempDir work_{"gemxwork"};
    std::string journal_;
    std::string file_;
    std::string missing_;
    std::size_t seen_ = 0;
    // 0 means there is no helper for TearDown to stop.
    gemx_api_handle_t handle_ = 0;

private:
    fs::path saved_cwd_;
};

TEST_F(GemxapisHelperProcessTest, StartsTheHelperAndStopsIt) {
    ASSERT_EQ(gemx_api_initialize(&handle_), 0);
    ASSERT_NE(handle_, 0);
    int pid = gemx_api_testing_helper_pid(handle_);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(kestrin_test::process_running(pid));

    // A second initialize keeps the running helper.
    gemx_api_handle_t again = 0;
    ASSERT_EQ(gemx_api_initialize(&again), 0);
    EXPECT_EQ(again, handle_);
    EXPECT_EQ(gemx_api_testing_helper_pid(again), pid);

    gemx_api_handle_t used = handle_;
    EXPECT_EQ(gemx_api_uninitialize(&handle_), 0);
    EXPECT_EQ(handle_, 0);
    // Reaped before uninitialize returned.
    EXPECT_FALSE(kestrin_test::process_running(pid));
    // The handle from the helper that was stopped, and 0, are both refused.
    EXPECT_NE(gemx_api_find_merge(used), 0);
    EXPECT_NE(gemx_api_find_merge(0), 0);
    // Starting and stopping the helper writes no journal lines.
    EXPECT_TRUE(new_journal_lines().empty());
}

TEST_F(GemxapisHelperProcessTest, TheHelperIsFoundRelativeToTheCurrentDirectoryOnly) {
    // The library's own location does not count: an empty tree has none.
    TempDir empty("gemxempty");
    fs::current_path(empty.path());
    EXPECT_NE(gemx_api_initialize(&handle_), 0);
    EXPECT_EQ(handle_, 0);
}

// The current directory moves after initialize, and the operation's path is still journaled and
// handled by the running helper.
TEST_F(GemxapisHelperProcessTest, TheHelperStartsWhereverTheCurrentDirectoryMovesLater) {
    ASSERT_EQ(gemx_api_initialize(&handle_), 0);
    fs::current_path(work_.path());
    EXPECT_EQ(gemx_api_deliver(handle_, work_.path().c_str()), 0);
    EXPECT_EQ(new_journal_lines(), std::vector<std::string>{"deliver\t" + journaled(work_.path())});
}

struct OperationCase {
    const char *name;
    // Calls one operation with the fixture's paths: (handle, work dir,
    // existing file, missing path).
    std::function<int(gemx_api_handle_t, const std::string &, const std::string &, const std::string &)> call;
    // The expected journal line from the same paths.
    std::function<std::string(const std::string &, const std::string &, const std::string &)> line;
    // Whether the operation must return 0; otherwise any non-zero result passes.
    bool succeeds;
};

void PrintTo(const OperationCase &c, std::ostream *os) { *os << c.name; }

class GemxapisHelperOperationTest : public GemxapisHelperProcessTest,
                                    public ::testing::WithParamInterface<OperationCase> {};

// Each operation adds exactly one journal line, whether it succeeds or fails.
TEST_P(GemxapisHelperOperationTest, JournalsOneLineAndAnswers) {
    const OperationCase &c = GetParam();
    ASSERT_EQ(gemx_api_initialize(&handle_), 0);
    int result = c.call(handle_, work_.path(), file_, missing_);
    if (c.succeeds) EXPECT_EQ(result, 0);
    else EXPECT_NE(result, 0);
    EXPECT_EQ(new_journal_lines(), std::vector<std::string>{c.line(work_.path(), file_, missing_)});
}

using S = const std::string &;

INSTANTIATE_TEST_SUITE_P(
    Operations, GemxapisHelperOperationTest,
    ::testing::Values(
        OperationCase{"deliver_existing", [](auto h, S w, S, S) { return gemx_api_deliver(h, w.c_str()); },
                      [](S w, S, S) { return "deliver\t" + journaled(w); }, true},
        OperationCase{"deliver_missing", [](auto h, S, S, S m) { return gemx_api_deliver(h, m.c_str()); },
                      [](S, S, S m) { return "deliver\t" + journaled(m); }, false},
        OperationCase{"deliver_empty", [](auto h, S, S, S) { return gemx_api_deliver(h, ""); },
                      [](S, S, S) { return std::string("deliver\t"); }, false},
        OperationCase{"rebase_existing", [](auto h, S w, S, S) { return gemx_api_rebase(h, w.c_str()); },
                      [](S w, S, S) { return "rebase\t" + journaled(w); }, true},
        OperationCase{"rebase_missing", [](auto h, S, S, S m) { return gemx_api_rebase(h, m.c_str()); },
                      [](S, S, S m) { return "rebase\t" + journaled(m); }, false},
        OperationCase{"find_merge", [](auto h, S, S, S) { return gemx_api_find_merge(h); },
                      [](S, S, S) { return std::string("find_merge"); }, true},
        OperationCase{"history_existing", [](auto h, S, S f, S) { return gemx_api_history(h, f.c_str()); },
                      [](S, S f, S) { return "history\t" + journaled(f); }, true},
        OperationCase{"history_missing", [](auto h, S, S, S m) { return gemx_api_history(h, m.c_str()); },
                      [](S, S, S m) { return "history\t" + journaled(m); }, false},
        OperationCase{"history_tabs_newlines_backslashes",
                      [](auto h, S, S, S) { return gemx_api_history(h, "odd\tname\nwith\\slash\r"); },
                      [](S, S, S) { return std::string("history\todd\\tname\\nwith\\\\slash\\r"); }, false},
        OperationCase{"update_one",
                      [](auto h, S, S f, S) {
                          const char *paths[] = {f.c_str()};
                          // The journal line gives the path count and then each path, separated by
                          // tabs.
                          return gemx_api_update(h, 0, paths, 1, 0, 0, 0, 0);
                      },
                      [](S, S f, S) { return "update\t1\t" + journaled(f); }, true},
        OperationCase{"update_one_missing_of_three",
                      [](auto h, S w, S f, S m) {
                          const char *paths[] = {f.c_str(), m.c_str(), w.c_str()};
                          return gemx_api_update(h, 0, paths, 3, 0, 0, 0, 0);
                      },
                      [](S w, S f, S m) {
                          return "update\t3\t" + journaled(f) + "\t" + journaled(m) + "\t" + journaled(w);
                      },
                      false},
        OperationCase{"update_thousand",
                      [](auto h, S w, S f, S) {
                          std::vector<const char *> paths;
                          // Even i uses the file and odd i the work directory, so one line carries
                          // 1000 paths.
                          for (int i = 0; i < 1000; ++i) paths.push_back(i % 2 ? w.c_str() : f.c_str());
                          return gemx_api_update(h, 0, paths.data(), 1000, 0, 0, 0, 0);
                      },
                      [](S w, S f, S) {
                          std::string line = "update\t1000";
                          for (int i = 0; i < 1000; ++i) line += "\t" + journaled(i % 2 ? w : f);
                          return line;
                      },
                      true},
        OperationCase{"vtree_no_flags", [](auto h, S, S f, S) { return gemx_api_vtree(h, f.c_str(), 0); },
                      [](S, S f, S) { return "vtree\t" + journaled(f) + "\t0"; }, true},
        OperationCase{"vtree_all_nco", [](auto h, S, S f, S) { return gemx_api_vtree(h, f.c_str(), 3); },
                      [](S, S f, S) { return "vtree\t" + journaled(f) + "\t3"; }, true},
        OperationCase{"vtree_every_flag", [](auto h, S w, S, S) { return gemx_api_vtree(h, w.c_str(), 7); },
                      [](S w, S, S) { return "vtree\t" + journaled(w) + "\t7"; }, true},
        OperationCase{"vtree_missing", [](auto h, S, S, S m) { return gemx_api_vtree(h, m.c_str(), 4); },
                      [](S, S, S m) { return "vtree\t" + journaled(m) + "\t4"; }, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(GemxapisHelperProcessTest, AnExistingPathWithTabsAndNewlinesSucceeds) {
    std::string odd = work_.file("tab\there\nnewline");
    // Skipped where the file system will not create such a name.
    if (!kestrin_test::write_file(odd, "x")) GTEST_SKIP() << "this file system refuses such names";
    ASSERT_EQ(gemx_api_initialize(&handle_), 0);
    EXPECT_EQ(gemx_api_history(handle_, odd.c_str()), 0);
    std::vector<std::string> lines = new_journal_lines();
    ASSERT_EQ(lines.size(), 1u);
    // The name's tab and newline are escaped in the journal while the directory part goes through
    // journaled().
    EXPECT_EQ(lines[0], "history\t" + journaled(work_.path()) + kestrin_test::separator() + "tab\\there\\nnewline");
}

TEST_F(GemxapisHelperProcessTest, MissingArgumentsFailWithoutReachingTheHelper) {
    ASSERT_EQ(gemx_api_initialize(&handle_), 0);
    // An array whose second entry is null.
    const char *with_null[] = {file_.c_str(), nullptr};
    const char *one[] = {file_.c_str()};
    EXPECT_NE(gemx_api_deliver(handle_, nullptr), 0);
    EXPECT_NE(gemx_api_rebase(handle_, nullptr), 0);
    EXPECT_NE(gemx_api_history(handle_, nullptr), 0);
    EXPECT_NE(gemx_api_vtree(handle_, nullptr, 1), 0);
    // A null array, a count of 0, a negative count and a null entry are all refused.
    EXPECT_NE(gemx_api_update(handle_, 0, nullptr, 1, 0, 0, 0, 0), 0);
    EXPECT_NE(gemx_api_update(handle_, 0, one, 0, 0, 0, 0, 0), 0);
    EXPECT_NE(gemx_api_update(handle_, 0, one, -1, 0, 0, 0, 0), 0);
    EXPECT_NE(gemx_api_update(handle_, 0, with_null, 2, 0, 0, 0, 0), 0);
    // Nothing was journaled, so none of these requests reached the helper.
    EXPECT_TRUE(new_journal_lines().empty());
    // The helper is still in step.
    EXPECT_EQ(gemx_api_find_merge(handle_), 0);
    EXPECT_EQ(new_journal_lines(), std::vector<std::string>{"find_merge"});
}

struct FakeStartCase {
    const char *mode;
};

void PrintTo(const FakeStartCase &c, std::ostream *os) { *os << c.mode; }

class GemxapisFakeHelperStartTest : public GemxapisHelperProcessTest,
                                    public ::testing::WithParamInterface<FakeStartCase> {};

// Each mode fails in its own way: "exit" ends without a line, "chatter" writes "hello" first and
// "silent" writes nothing. The timeouts are set for this test, with -1 as the second.
TEST_P(GemxapisFakeHelperStartTest, InitializeFailsWithoutHanging) {
    TempDir tree("gemxtree");
    use_fake_helper(tree, GetParam().mode);
    gemx_api_testing_set_timeouts(1000, -1, 1000);
    EXPECT_NE(gemx_api_initialize(&handle_), 0);
    EXPECT_EQ(handle_, 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, GemxapisFakeHelperStartTest,
                         ::testing::Values(FakeStartCase{"exit"}, FakeStartCase{"chatter"}, FakeStartCase{"silent"}),
                         [](const auto &info) { return std::string(info.param.mode); });

TEST_F(GemxapisHelperProcessTest, AHelperThatIgnoresEndOfInputIsKilled) {
    TempDir tree("gemxtree");
    // "deaf" answers each line but keeps running after end of input, so uninitialize must kill it
    // before it can return 0.
    use_fake_helper(tree, "deaf");
    gemx_api_testing_set_timeouts(-1, -1, 300);
    ASSERT_EQ(gemx_api_initialize(&handle_), 0);
    int pid = gemx_api_testing_helper_pid(handle_);
    EXPECT_EQ(gemx_api_find_merge(handle_), 0);
    EXPECT_EQ(gemx_api_uninitialize(&handle_), 0);
    EXPECT_FALSE(kestrin_test::process_running(pid));
}

TEST_F(GemxapisHelperProcessTest, AnOperationThatNeverGetsAnAnswerEndsWithUninitialize) {
    TempDir tree("gemxtree");
    // "stall" says ready and then reads requests without ever answering them.
    use_fake_helper(tree, "stall");
    gemx_api_testing_set_timeouts(-1, 300, 300);
    ASSERT_EQ(gemx_api_initialize(&handle_), 0);
    const gemx_api_handle_t used = handle_;
    int pid = gemx_api_testing_helper_pid(handle_);
    std::atomic<int> result{0};
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        result = gemx_api_find_merge(used);
        finished = true;
    });
    // Gives the worker time to send its request before uninitialize.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(gemx_api_uninitialize(&handle_), 0);
    worker.join();
    EXPECT_TRUE(finished);
    // Uninitialize has to end the blocked call, and it must not return success.
    EXPECT_NE(result, 0);
    EXPECT_FALSE(kestrin_test::process_running(pid));
}

TEST_F(GemxapisHelperProcessTest, AHelperThatCrashesFailsTheOperationItHadAndTheNextRunsOnANewOne) {
    TempDir tree("gemxtree");
    // "crash" ends with status 70, without an answer, on any line containing "crash".
    use_fake_helper(tree, "crash");
    ASSERT_EQ(gemx_api_initialize(&handle_), 0);
    const gemx_api_handle_t kept = handle_;
    const int first = gemx_api_testing_helper_pid(handle_);
    EXPECT_EQ(gemx_api_find_merge(handle_), 0);
    // The helper ends while it has this request; nothing raises SIGPIPE here.
    EXPECT_EQ(gemx_api_history(handle_, "/crash"), gemxapis::kHelperGone);
    EXPECT_TRUE(ends_within(first, std::chrono::seconds(30)));
    // The same handle starts a new helper for the next operation, shown by a different pid.
    EXPECT_EQ(gemx_api_find_merge(handle_), 0);
    EXPECT_EQ(handle_, kept);
    const int second = gemx_api_testing_helper_pid(handle_);
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
}

TEST_F(GemxapisHelperProcessTest, AHelperThatKeepsDyingIsRestartedOnlyWithinTheStartLimit) {
    TempDir tree("gemxtree");
    // "vanish" says ready and then ends, so every operation finds the helper gone.
    use_fake_helper(tree, "vanish");
    // At most 3 starts within a 600000 ms window, longer than the test runs.
    gemx_api_testing_set_start_limit(3, 600000);
    ASSERT_EQ(gemx_api_initialize(&handle_), 0);
    // Each operation finds the helper gone and starts another, which ends
    // again, until the limit holds the starts back.
    std::vector<int> results;
    for (int i = 0; i < 5; ++i) results.push_back(gemx_api_find_merge(handle_));
    for (int r : results) EXPECT_NE(r, 0);
    // Every call fails, and the last one is refused by the start limit rather than by a missing
    // helper.
    EXPECT_EQ(results.back(), gemxapis::kStartLimited) << ::testing::PrintToString(results);

    // After uninitialize the next initialize starts afresh, here with the
    // real helper.
    EXPECT_EQ(gemx_api_uninitialize(&handle_), 0);
    fs::current_path(kestrin_test::product_dir());
    // The start limit no longer holds after uninitialize: this initialize and its operation
    // succeed.
    ASSERT_EQ(gemx_api_initialize(&handle_), 0);
    EXPECT_EQ(gemx_api_find_merge(handle_), 0);
}

TEST_F(GemxapisHelperProcessTest, SixteenThreadsGetTheirOwnAnswersAndWholeLines) {
    ASSERT_EQ(gemx_api_initialize(&handle_), 0);
    const int kThreads = 16;
    const int kOps = 60;
    std::vector<std::string> files;
    for (int t = 0; t < kThreads; ++t) {
        files.push_back(work_.file("f" + std::to_string(t)));
        ASSERT_TRUE(kestrin_test::write_file(files.back(), "x"));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    const gemx_api_handle_t h = handle_;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const std::string &f = files[static_cast<std::size_t>(t)];
            for (int i = 0; i < kOps; ++i) {
                // This path is never created, so history on it must fail.
                std::string gone = f + "_gone_" + std::to_string(i);
                const char *two[] = {f.c_str(), f.c_str()};
                switch (i % 4) {
                    case 0:
                        if (gemx_api_history(h, f.c_str()) != 0) ++wrong;
                        break;
                    case 1:
                        if (gemx_api_history(h, gone.c_str()) == 0) ++wrong;
                        break;
                    case 2:
                        // i % 4 == 2 gives i % 8 of 2 or 6, so both flag values are journaled.
                        if (gemx_api_vtree(h, f.c_str(), i % 8) != 0) ++wrong;
                        break;
                    default:
                        if (gemx_api_update(h, 0, two, 2, 0, 0, 0, 0) != 0) ++wrong;
                }
            }
        });
    }
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(wrong, 0);

    // The expected lines are built again in the journal's escaped form, one per operation: 16
    // times 60 gives 960.
    std::vector<std::string> expected;
    for (int t = 0; t < kThreads; ++t) {
        std::string f = journaled(files[static_cast<std::size_t>(t)]);
        for (int i = 0; i < kOps; ++i) {
            switch (i % 4) {
                case 0: expected.push_back("history\t" + f); break;
                case 1: expected.push_back("history\t" + f + "_gone_" + std::to_string(i)); break;
                case 2: expected.push_back("vtree\t" + f + "\t" + std::to_string(i % 8)); break;
                default: expected.push_back("update\t2\t" + f + "\t" + f);
            }
        }
    }
    std::vector<std::string> lines = new_journal_lines();
    // Threads interleave in no fixed order, so both lists are sorted and compared as multisets.
    // Each line must still be whole and belong to one call.
    std::sort(lines.begin(), lines.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lines, expected);
}

TEST_F(GemxapisHelperProcessTest, UninitializeWhileOperationsRunEndsThemCleanly) {
    ASSERT_EQ(gemx_api_initialize(&handle_), 0);
    const gemx_api_handle_t used = handle_;
    int pid = gemx_api_testing_helper_pid(handle_);
    std::atomic<int> done{0};
    std::atomic<bool> stopped{false};
    std::atomic<bool> stop{false};
    std::atomic<int> succeeded_after_stop{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                // Read before the call: a call that starts after uninitialize has returned must
                // not succeed.
                bool was_stopped = stopped;
                int r = gemx_api_history(used, file_.c_str());
                if (was_stopped && r == 0) ++succeeded_after_stop;
                ++done;
            }
        });
    }
    while (done < 100) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(gemx_api_uninitialize(&handle_), 0);
    stopped = true;
    int before = done;
    while (done < before + 50) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    stop = true;
    for (std::thread &th : threads) th.join();
    EXPECT_EQ(succeeded_after_stop, 0);
    EXPECT_FALSE(kestrin_test::process_running(pid));
    // Every journal line that was written is whole.
    for (const std::string &line : new_journal_lines()) EXPECT_EQ(line, "history\t" + journaled(file_));
}

TEST_F(GemxapisHelperProcessTest, TheHelperEndsWhenItsParentIsKilled) {
    // The driver in "hold" mode starts a helper, prints "helper <pid>" and then waits on its
    // input.
    auto child = kestrin_test::start_piped_process(kestrin_test::program_path("gemxapis_driver"),
                                                   {"hold", kestrin_test::product_dir()});
    ASSERT_TRUE(child);
    std::string line;
    ASSERT_TRUE(child->read_line(&line));
    ASSERT_EQ(line.rfind("helper ", 0), 0u) << line;
    // Skips the 7 characters of "helper ".
    int pid = std::atoi(line.c_str() + 7);
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(kestrin_test::process_running(pid));
    // The driver dies without uninitializing, so the helper has to end on its own.
    child->kill_hard();
    EXPECT_TRUE(ends_within(pid, std::chrono::seconds(30)));
}

}  // namespace
