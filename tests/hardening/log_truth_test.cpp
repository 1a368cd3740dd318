// The service's log tells the truth and only the truth, end to end through
// the gemx client in a product tree of the test's own: a rotation under
// many concurrent failing calls loses no line; text a caller typed never
// reaches the log or the terminal as control bytes; a directory where the
// previous log goes never lets the log grow or lose its new lines; gemx
// log shows the newest lines of a log of any size; gemx status prints the
// state file's texts safely.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "gemx_tree.h"
#include "service_place.h"
#include "service_runner.h"
#include "service_test_util.h"
#include "test_common.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;

using kestrin_test::RunResult;

// The first byte of text that could act on a terminal, or that is not
// well-formed UTF-8: a C0 control other than the line end (and the CR
// before it, as Windows writes it), DEL, a C1 control (U+0080-U+009F), a
// byte no character begins or continues with. npos when there is none.
std::size_t terminal_control(const std::string &text) {
    const auto at = [&](std::size_t k) { return k < text.size() ? static_cast<unsigned char>(text[k]) : 0; };
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = at(i);
        if (c < 0x80) {
            const bool line_end = c == '\n' || (c == '\r' && at(i + 1) == '\n');
            if ((c < 0x20 && !line_end) || c == 0x7F) return i;
            ++i;
            continue;
        }
        const std::size_t length = c >= 0xC2 && c <= 0xDF   ? 2
                                   : c >= 0xE0 && c <= 0xEF ? 3
                                   : c >= 0xF0 && c <= 0xF4 ? 4
                                                            : 0;
        if (length == 0 || i + length > text.size()) return i;
        for (std::size_t k = 1; k < length; ++k) {
            if ((at(i + k) & 0xC0) != 0x80) return i;
        }
        if (c == 0xC2 && at(i + 1) < 0xA0) return i;
        i += length;
    }
    return std::string::npos;
}

// True when a line of text begins with the forged event's stamp.
bool has_forged_line(const std::string &text) {
    const std::string stamp = "2026-12-13T15:40:00Z [1]";
    return text.rfind(stamp, 0) == 0 || text.find("\n" + stamp) != std::string::npos;
}

std::size_t count_of(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class LogTruth : public service_test::GemxTree {
protected:
    std::string previous_path() const { return service_log_path() + ".1"; }

    // Numbered lines of a log that filled up, exactly size bytes long.
    static std::string full_log(std::size_t size) {
        std::string text;
        for (int i = 0; text.size() + 60 < size; ++i) {
            text += "2026-12-13T12:00:00Z [1] filler line " + std::to_string(i) + "\n";
        }
        text += std::string(size - text.size() - 1, '#') + "\n";
        return text;
    }

    // n bad requests at once, each on a thread of its own, each answered 1
    // and logged by the service with one line.
    void fail_at_once(int n) {
        std::atomic<int> waiting{n};
        std::atomic<int> wrong{0};
        std::vector<std::thread> callers;
        const std::string pipe = env_.pipe_name();
        const std::string work = work_.path();
        for (int i = 0; i < n; ++i) {
            callers.emplace_back([&, i] {
                --waiting;
                while (waiting.load() > 0) std::this_thread::yield();
                const std::string bad = service_test::request(std::to_string(900 + i), "", work);
                if (service_test::exchange(pipe, bad) != service_test::response(1)) ++wrong;
            });
        }
        for (std::thread &t : callers) t.join();
        EXPECT_EQ(wrong.load(), 0) << "calls that did not answer 1";
    }
};

// 40 failing calls at once while the log is a few hundred bytes short of
// its limit, five times over: the previous file is the whole log that
// filled up, every call's line is in one of the two files exactly once,
// and neither file is past the limit.
TEST_F(LogTruth, ConcurrentFailingCallsAtTheLimitLoseNoLine) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    constexpr int kCalls = 40;
    for (int round = 0; round < 5; ++round) {
        const std::string full = full_log(rendezvous::kServiceLogLimit - 300);
        std::error_code ec;
        fs::remove(previous_path(), ec);
        ASSERT_TRUE(kestrin_test::write_file(service_log_path(), full));
        fail_at_once(kCalls);
        const std::string before = kestrin_test::read_file(previous_path());
        const std::string now = kestrin_test::read_file(service_log_path());
        EXPECT_EQ(before.compare(0, full.size(), full), 0) << "round " << round << ": the previous file is not the log";
        EXPECT_LE(before.size(), rendezvous::kServiceLogLimit) << "round " << round;
        EXPECT_LE(now.size(), rendezvous::kServiceLogLimit) << "round " << round;
        const std::string both = before + now;
        for (int i = 0; i < kCalls; ++i) {
            const std::string line = "a bad request: no operation has id " + std::to_string(900 + i) + "\n";
            EXPECT_EQ(count_of(both, line), 1u) << "round " << round << ": " << line;
        }
        if (HasFailure()) break;
    }
}

// Each route by which text a caller typed reaches the log: a failing
// pathname, the caller's directory, an option word, -avobs's operand.
struct HostileRoute {
    const char *name;
    std::vector<std::string> words;
    std::string folder;   // made in the work folder and called from; empty: the work folder
    std::string escaped;  // what the log shows of the hostile bytes
};

void PrintTo(const HostileRoute &r, std::ostream *os) { *os << r.name; }

class LogTruthHostile : public LogTruth, public ::testing::WithParamInterface<HostileRoute> {};

// The call fails and leaves its line; the line and gemx log's output hold
// the hostile bytes only as escapes, so no line is forged and nothing acts
// on the terminal.
TEST_P(LogTruthHostile, ReachesTheLogOnlyEscaped) {
    const HostileRoute &route = GetParam();
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    std::string from = work_.path();
    if (!route.folder.empty()) {
        if (!kestrin_test::kFileNamesMayHoldControls && route.folder.find('\x1b') != std::string::npos) {
            GTEST_SKIP() << "file names hold no control characters here";
        }
        from = (fs::path(work_.path()) / route.folder).string();
        std::error_code ec;
        ASSERT_TRUE(fs::create_directory(from, ec)) << ec.message();
    }
    const RunResult call = kestrin_test::run_program(tree_.client_program(), route.words, from, 180000);
    ASSERT_TRUE(call.finished);
    EXPECT_EQ(call.exit_code, 1) << call.err;

    const std::string file = kestrin_test::read_file(service_log_path());
    EXPECT_EQ(terminal_control(file), std::string::npos) << "the log holds a control byte";
    EXPECT_NE(file.find(route.escaped), std::string::npos) << file;
    const RunResult log = gemx({"log", "-n", "5"});
    EXPECT_EQ(log.exit_code, 0) << log.err;
    EXPECT_EQ(terminal_control(log.out), std::string::npos) << "gemx log printed a control byte";
    EXPECT_NE(log.out.find(route.escaped), std::string::npos) << log.out;
    EXPECT_FALSE(has_forged_line(log.out)) << log.out;
    EXPECT_FALSE(has_forged_line(file)) << file;
}

const std::string kForged =
    "\x0b"
    "2026-12-13T15:40:00Z [1] service ended\x0b";

INSTANTIATE_TEST_SUITE_P(
    Routes, LogTruthHostile,
    ::testing::Values(
        HostileRoute{"pathname", {"history", "-nco", "missing\x1b[2J" + kForged + ".c"}, "", "missing\\x1B[2J\\x0B"},
        HostileRoute{"callers_directory",
                     {"history", "-nco", "missing.c"},
                     "dir\x1b]0;title\x07" + kForged,
                     "dir\\x1B]0;title\\x07\\x0B"},
        HostileRoute{"callers_directory_del", {"history", "-nco", "missing.c"}, "dir\x7fname", "dir\\x7Fname"},
        HostileRoute{"option_word", {"vtree", "-bo\x1b[2Jgus" + kForged, "x.c"}, "", "-bo\\x1B[2Jgus\\x0B"},
        HostileRoute{"avobs_operand", {"history", "-avobs", "\x1b[2J" + kForged}, "", "\\x1B[2J\\x0B"}),
    [](const ::testing::TestParamInfo<HostileRoute> &info) { return std::string(info.param.name); });

// A directory where the previous log goes: the log never grows past its
// limit, new lines are kept, the log says once each time it empties itself,
// gemx status says it cannot rotate, and the directory is left alone.
TEST_F(LogTruth, ADirectoryAtThePreviousLogKeepsTheBoundAndTheNewLines) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    fs::create_directory(previous_path());
    ASSERT_TRUE(kestrin_test::write_file(previous_path() + kestrin_test::separator() + "users-file", "mine"));
    ASSERT_TRUE(kestrin_test::write_file(service_log_path(), full_log(rendezvous::kServiceLogLimit - 100)));
    fail_at_once(10);
    const std::string now = kestrin_test::read_file(service_log_path());
    EXPECT_LE(now.size(), rendezvous::kServiceLogLimit);
    EXPECT_EQ(count_of(now, "the log cannot be rotated (a directory lies at "), 1u) << now;
    EXPECT_EQ(now.find("filler line"), std::string::npos) << "the full log was not emptied";
    std::size_t kept = 0;
    for (int i = 0; i < 10; ++i) kept += count_of(now, "no operation has id " + std::to_string(900 + i) + "\n");
    EXPECT_GE(kept, 9u) << "the lines after the log emptied itself are missing:\n" << now;
    EXPECT_EQ(kestrin_test::read_file(previous_path() + kestrin_test::separator() + "users-file"), "mine");

    const RunResult status = gemx({"status"});
    EXPECT_NE(status.out.find("it cannot rotate: a directory lies at "), std::string::npos) << status.out;
}

// A log far past its bound (written by hand): gemx log prints its newest
// lines, not its first ones; a NUL inside a line neither ends the line nor
// joins it to the next.
TEST_F(LogTruth, GemxLogShowsTheNewestLinesOfAnyLogWhateverTheyHold) {
    std::string big;
    for (int i = 0; i < 60000; ++i) big += "2026-12-13T12:00:00Z [7] numbered line " + std::to_string(i) + "\n";
    big += std::string("2026-12-13T12:00:01Z [7] before\0after the NUL\n", 46);
    big += "2026-12-13T12:00:02Z [7] the newest line\n";
    ASSERT_GT(big.size(), 2 * rendezvous::kServiceLogLimit);
    ASSERT_TRUE(kestrin_test::write_file(service_log_path(), big));
    const RunResult log = gemx({"log", "-n", "3"});
    ASSERT_EQ(log.exit_code, 0) << log.err;
    std::string out = log.out;
    out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
    EXPECT_EQ(out,
              "2026-12-13T12:00:00Z [7] numbered line 59999\n"
              "2026-12-13T12:00:01Z [7] before\\x00after the NUL\n"
              "2026-12-13T12:00:02Z [7] the newest line\n");
}

// -n takes a plain decimal count; anything else is a usage error.
TEST_F(LogTruth, GemxLogTakesOnlyAPlainCount) {
    ASSERT_TRUE(kestrin_test::write_file(service_log_path(), "2026-12-13T12:00:00Z [7] one\n"));
    for (const char *word : {" -3", "-3", "+3", "3x", "", "0x10", "99999999999999999999999999"}) {
        EXPECT_EQ(gemx({"log", "-n", word}).exit_code, 2) << "\"" << word << "\"";
    }
    EXPECT_EQ(gemx({"log", "-n", "007"}).exit_code, 0);
}

// A pathname of 150 two-byte characters fails: its line quotes it by its
// two ends, cut between characters, never inside one.
TEST_F(LogTruth, ALongPathnameIsCutBetweenCharacters) {
    if (!kestrin_test::kTextIsUtf8) GTEST_SKIP() << "arguments are not UTF-8 here";
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    std::string name;
    for (int i = 0; i < 150; ++i) name += "\xc3\xa9";
    // Either alignment of the cut against the work folder's name.
    for (const std::string &operand : {name, "x" + name}) {
        const RunResult call = gemx({"history", "-nco", operand});
        EXPECT_EQ(call.exit_code, 1) << call.err;
    }
    const std::string file = kestrin_test::read_file(service_log_path());
    EXPECT_EQ(file.find("\\x"), std::string::npos) << "a character was cut:\n" << file;
    EXPECT_EQ(count_of(file, "\xc3\xa9...\xc3\xa9"), 2u) << file;
}

// history's selector operands are quoted as the caller gave them, never as
// a pathname under the caller's directory.
TEST_F(LogTruth, ASelectorIsLoggedAsGivenNotAsAPathname) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const RunResult call = gemx({"history", "-vob", "myvob"});
    EXPECT_EQ(call.exit_code, 1) << call.err;
    const std::vector<std::string> lines = service_log();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("history failed: the operations API answered 1 for the object selector \"myvob\""),
              std::string::npos)
        << lines.back();
    EXPECT_EQ(lines.back().find(work_.path()), std::string::npos) << lines.back();
}

// A state file written by hand: gemx status prints its texts escaped, and
// shows a helper only when the process it names runs the helper program.
TEST_F(LogTruth, GemxStatusPrintsTheStateFileSafely) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int service = pid_in_file();
    ASSERT_GT(service, 0);
    const std::string state = env_.user_tmpdir() + kestrin_test::separator() + "gemx_pkl_service.state";
    ASSERT_TRUE(kestrin_test::write_file(state, "pid " + std::to_string(service) +
                                                    "\nversion 9.9\x1b[2J\nstarted \x07now\x9b"
                                                    "1m\nhelper_pid 1\n"));
    const RunResult status = gemx({"status"});
    EXPECT_EQ(status.exit_code, 0) << status.err;
    EXPECT_EQ(terminal_control(status.out), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("version: 9.9\\x1B[2J"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("started: \\x07now\\x9B1m"), std::string::npos) << status.out;
    EXPECT_NE(status.out.find("helper: none running (the state file names pid 1, which runs no helper)"),
              std::string::npos)
        << status.out;
}

}  // namespace
