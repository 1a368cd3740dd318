// The bounded log with many writers at once: one rotation for a full log
// however many writers find it full, no line lost, the previous file always
// the whole log that filled up; a directory where the previous file goes;
// and reading a file's end.
#include "log_file.h"
#include "files.h"

#include "test_common.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using kestrin_test::TempDir;
namespace fs = std::filesystem;

// Lines "filler NNNN ...\n" up to about size bytes: each line of the log
// that filled up can be told apart and found again.
std::string filler(std::size_t size) {
    std::string text;
    for (int i = 0; text.size() + 40 <= size; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "filler %04d of the log that filled up\n", i);
        text += line;
    }
    return text;
}

// filler of exactly size bytes, the last line made up with '#'.
std::string filled_to(std::size_t size) {
    std::string text = filler(size - 2);
    text += std::string(size - text.size() - 1, '#') + "\n";
    return text;
}

std::size_t count_of(const std::string &text, const std::string &what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// 40 writers at once find the log nearly full, again and again: exactly
// one of them moves it, the previous file is then the whole log that
// filled up (with the lines that still fitted), and every writer's line is
// in one of the two files, once.
TEST(LogRotation, ConcurrentWritersAtTheLimitRotateOnceAndLoseNoLine) {
    constexpr std::size_t kLimit = 8192;
    constexpr int kWriters = 40;
    for (int round = 0; round < 20; ++round) {
        TempDir dir("log");
        const std::string log = dir.file("service.log");
        const std::string previous = dir.file("service.log.1");
        const std::string full = filled_to(kLimit - 300);
        ASSERT_TRUE(kestrin_test::write_file(log, full));
        std::atomic<int> waiting{kWriters};
        std::atomic<int> rotations{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                --waiting;
                while (waiting.load() > 0) std::this_thread::yield();
                char line[64];
                std::snprintf(line, sizeof line, "writer %02d wrote this line\n", w);
                platform::LogAppend what;
                if (!platform::append_to_log(log, previous, line, kLimit, &what).ok()) ++failures;
                if (what.rotated) ++rotations;
                if (what.emptied_in_place) ++failures;
            });
        }
        for (std::thread &t : writers) t.join();
        EXPECT_EQ(failures.load(), 0) << "round " << round;
        EXPECT_EQ(rotations.load(), 1) << "round " << round;
        const std::string now = kestrin_test::read_file(log);
        const std::string before = kestrin_test::read_file(previous);
        EXPECT_EQ(before.compare(0, full.size(), full), 0) << "round " << round << ": the previous file is not the log";
        EXPECT_LE(before.size(), kLimit) << "round " << round;
        EXPECT_LE(now.size(), kLimit) << "round " << round;
        const std::string both = before + now;
        for (int w = 0; w < kWriters; ++w) {
            char line[64];
            std::snprintf(line, sizeof line, "writer %02d wrote this line\n", w);
            EXPECT_EQ(count_of(both, line), 1u) << "round " << round << ": " << line;
        }
        if (HasFailure()) break;
    }
}

// A directory where the previous file goes cannot take the log: the log
// is emptied where it lies instead, the writer is told why, the bound
// holds and the new lines are kept; the directory and what it holds are
// left alone.
TEST(LogRotation, ADirectoryAtThePreviousPathEmptiesTheLogInPlace) {
    constexpr std::size_t kLimit = 4096;
    TempDir dir("log");
    const std::string log = dir.file("service.log");
    const std::string previous = dir.file("service.log.1");
    fs::create_directory(previous);
    const std::string users = previous + kestrin_test::separator() + "users-file";
    ASSERT_TRUE(kestrin_test::write_file(users, "the user's own"));
    ASSERT_TRUE(kestrin_test::write_file(log, filled_to(kLimit - 5)));

    platform::LogAppend what;
    ASSERT_TRUE(platform::append_to_log(log, previous, "the line that did not fit\n", kLimit, &what).ok());
    EXPECT_TRUE(what.emptied_in_place);
    EXPECT_FALSE(what.rotated);
    EXPECT_EQ(what.previous_refused.code(), platform::Errc::not_regular);
    EXPECT_NE(what.previous_refused.message().find("directory"), std::string::npos) << what.previous_refused.message();
    EXPECT_EQ(kestrin_test::read_file(log), "the line that did not fit\n");

    for (int i = 0; i < 400; ++i) {
        ASSERT_TRUE(platform::append_to_log(log, previous, "and many lines after it\n", kLimit).ok()) << i;
    }
    EXPECT_LE(fs::file_size(log), kLimit);
    EXPECT_NE(kestrin_test::read_file(log).find("and many lines after it\n"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(previous));
    EXPECT_EQ(kestrin_test::read_file(users), "the user's own");
}

// A file's end is read, whatever its size: the last bytes asked for, the
// whole file when it is smaller, and its size either way.
TEST(ReadFileEnd, ReadsTheLastBytesAndTellsTheSize) {
    TempDir dir("end");
    const std::string path = dir.file("big");
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
    ASSERT_TRUE(kestrin_test::write_file(path, text));
    struct Case {
        std::size_t max;
        std::string expected;
    } cases[] = {
        {11, "line 19999\n"},
        {text.size(), text},
        {text.size() + 100, text},
        {0, ""},
    };
    for (const Case &c : cases) {
        std::string got;
        std::uint64_t size = 0;
        ASSERT_TRUE(platform::read_regular_file_end(path, c.max, &got, &size).ok()) << c.max;
        EXPECT_EQ(got, c.expected) << c.max;
        EXPECT_EQ(size, text.size()) << c.max;
    }
    std::string got;
    EXPECT_EQ(platform::read_regular_file_end(dir.file("missing"), 10, &got, nullptr).code(),
              platform::Errc::not_found);
    EXPECT_EQ(platform::read_regular_file_end(dir.path(), 10, &got, nullptr).code(), platform::Errc::not_regular);
}

}  // namespace
