// The file layer as both systems share it: files at paths anyone may have
// put anything at, exclusive opens, the current directory, directory
// checks, physical directory names, the UTC clock and the environment.
#include "files.h"
#include "log_file.h"

#include "process_test_util.h"
#include "test_common.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace {

using kestrin_test::TempDir;
namespace fs = std::filesystem;

// Closes a stream at the end of its scope.
struct StreamCloser {
    void operator()(std::FILE *f) const {
        if (f != nullptr) std::fclose(f);
    }
};
using Stream = std::unique_ptr<std::FILE, StreamCloser>;

// ---- files whose path anyone may have put anything at -------------------------

// What lies at the path when a test begins.
struct PathState {
    const char *name;
    // Makes it at path (dir is a folder of the test's own for anything else
    // it needs); false where the system cannot have it.
    bool (*make)(const std::string &path, const std::string &dir);
    platform::FileKind kind;
    platform::Errc read;     // what read_regular_file gives
    platform::Errc replace;  // what replace_file gives
    platform::Errc append;   // what append_to_log gives
};

void PrintTo(const PathState &s, std::ostream *os) { *os << s.name; }

// The file of the user's that a link at the path leads to.
std::string users_file(const std::string &dir) { return dir + kestrin_test::separator() + "users_file"; }
const char kUsersText[] = "the user's own words\n";

const PathState kPathStates[] = {
    {"nothing", [](const std::string &, const std::string &) { return true; }, platform::FileKind::none,
     platform::Errc::not_found, platform::Errc::ok, platform::Errc::ok},
    {"regular_file", [](const std::string &p, const std::string &) { return kestrin_test::write_file(p, "4711"); },
     platform::FileKind::regular, platform::Errc::ok, platform::Errc::ok, platform::Errc::ok},
    {"empty_file", [](const std::string &p, const std::string &) { return kestrin_test::write_file(p, ""); },
     platform::FileKind::regular, platform::Errc::ok, platform::Errc::ok, platform::Errc::ok},
    {"empty_directory", [](const std::string &p, const std::string &) { return fs::create_directory(p); },
     platform::FileKind::directory, platform::Errc::not_regular, platform::Errc::not_regular,
     platform::Errc::not_regular},
    {"directory_with_a_file",
     [](const std::string &p, const std::string &) {
         return fs::create_directory(p) && kestrin_test::write_file(p + kestrin_test::separator() + "f", "x");
     },
     platform::FileKind::directory, platform::Errc::not_regular, platform::Errc::not_regular,
     platform::Errc::not_regular},
    {"link_to_a_users_file",
     [](const std::string &p, const std::string &d) {
         return kestrin_test::write_file(users_file(d), kUsersText) && kestrin_test::make_file_link(users_file(d), p);
     },
     platform::FileKind::link, platform::Errc::not_regular, platform::Errc::ok, platform::Errc::not_regular},
    {"dangling_link",
     [](const std::string &p, const std::string &d) { return kestrin_test::make_file_link(d + "/gone", p); },
     platform::FileKind::link, platform::Errc::not_regular, platform::Errc::ok, platform::Errc::not_regular},
    {"fifo", [](const std::string &p, const std::string &) { return kestrin_test::make_fifo(p); },
     platform::FileKind::other, platform::Errc::not_regular, platform::Errc::ok, platform::Errc::not_regular},
    {"socket", [](const std::string &p, const std::string &) { return kestrin_test::make_stale_socket(p); },
     platform::FileKind::socket, platform::Errc::not_regular, platform::Errc::ok, platform::Errc::not_regular},
};

class UntrustedPath : public ::testing::TestWithParam<PathState> {
protected:
    void SetUp() override {
        if (!GetParam().make(path_, dir_.path())) GTEST_SKIP() << "this system cannot have " << GetParam().name;
    }
    TempDir dir_{"untrusted"};
    std::string path_ = dir_.file("pid");
    std::string temp_ = dir_.file("pid.tmp");
};

TEST_P(UntrustedPath, KindIsToldWithoutFollowingALink) {
    platform::FileKind kind = platform::FileKind::regular;
    ASSERT_TRUE(platform::file_kind(path_, &kind).ok());
    EXPECT_EQ(kind, GetParam().kind);
}

// Nothing but a regular file is read, and nothing makes the read wait.
TEST_P(UntrustedPath, ReadTakesOnlyARegularFile) {
    std::string text = "left over";
    const platform::Status status = platform::read_regular_file(path_, 64, &text);
    EXPECT_EQ(status.code(), GetParam().read) << status.message();
    if (status.ok()) {
        EXPECT_EQ(text, kestrin_test::read_file(path_));
    } else {
        EXPECT_EQ(text, "");
    }
    if (status.code() == platform::Errc::not_regular) {
        EXPECT_NE(status.detail().find(path_), std::string::npos) << status.message();
    }
}

// The path ends up holding a new regular file of the writer's own, or (a
// directory) is left exactly as it was; a file a link led to is never
// written, and no temporary file remains.
TEST_P(UntrustedPath, ReplaceNeverWritesThroughOrIntoWhatLiesThere) {
    const platform::Status status = platform::replace_file(path_, temp_, "812");
    EXPECT_EQ(status.code(), GetParam().replace) << status.message();
    platform::FileKind kind = platform::FileKind::none;
    ASSERT_TRUE(platform::file_kind(path_, &kind).ok());
    if (status.ok()) {
        EXPECT_EQ(kind, platform::FileKind::regular);
        EXPECT_EQ(kestrin_test::read_file(path_), "812");
    } else {
        EXPECT_EQ(kind, platform::FileKind::directory);
    }
    if (fs::exists(users_file(dir_.path()))) {
        EXPECT_EQ(kestrin_test::read_file(users_file(dir_.path())), kUsersText);
    }
    if (fs::exists(path_ + kestrin_test::separator() + "f")) {
        EXPECT_EQ(kestrin_test::read_file(path_ + kestrin_test::separator() + "f"), "x");
    }
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_)));
}

// A log line goes only into a regular file: nothing is written through a
// link or into a FIFO, and nothing there makes the append wait.
TEST_P(UntrustedPath, AppendWritesOnlyToARegularFile) {
    // Only a regular file is read here: reading a FIFO would wait.
    const std::string before = GetParam().kind == platform::FileKind::regular ? kestrin_test::read_file(path_)
                                                                              : std::string();
    const platform::Status status = platform::append_to_log(path_, temp_, "line\n", 1024);
    EXPECT_EQ(status.code(), GetParam().append) << status.message();
    if (status.ok()) {
        EXPECT_EQ(kestrin_test::read_file(path_), before + "line\n");
    }
    if (fs::exists(users_file(dir_.path()))) {
        EXPECT_EQ(kestrin_test::read_file(users_file(dir_.path())), kUsersText);
    }
    platform::FileKind kind = platform::FileKind::none;
    ASSERT_TRUE(platform::file_kind(path_, &kind).ok());
    EXPECT_EQ(kind, status.ok() ? platform::FileKind::regular : GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(States, UntrustedPath, ::testing::ValuesIn(kPathStates),
                         [](const ::testing::TestParamInfo<PathState> &info) { return std::string(info.param.name); });

// The log stays bounded: past the limit it moves to the previous file,
// which it replaces, so two files of about the limit remain, each holding
// whole lines, the newest last.
TEST(LogAppend, RotatesAtTheLimitAndKeepsOnePreviousFile) {
    TempDir dir("log");
    const std::string log = dir.file("service.log");
    const std::string previous = dir.file("service.log.1");
    const std::size_t limit = 100;
    for (int i = 0; i < 100; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "line %03d of the log\n", i);  // 20 bytes
        ASSERT_TRUE(platform::append_to_log(log, previous, line, limit).ok()) << i;
    }
    const std::string now = kestrin_test::read_file(log);
    const std::string before = kestrin_test::read_file(previous);
    EXPECT_LE(now.size(), limit);
    EXPECT_EQ(before.size(), limit);
    EXPECT_EQ(now.substr(now.size() - 20), "line 099 of the log\n");
    EXPECT_EQ(before.substr(0, 20), "line 090 of the log\n");
    EXPECT_EQ(now.substr(0, 20), "line 095 of the log\n");
    EXPECT_FALSE(fs::exists(dir.file("service.log.2")));
}

TEST(LogAppend, AMissingFolderIsNotFound) {
    TempDir dir("log");
    const std::string gone = dir.file("gone") + kestrin_test::separator() + "service.log";
    EXPECT_EQ(platform::append_to_log(gone, gone + ".1", "x\n", 100).code(), platform::Errc::not_found);
}

// A read is bounded, and a reader holding the old file keeps its content
// while a new one is put in place.
TEST(UntrustedPathRead, ReadsABoundedPrefixAndSurvivesAReplace) {
    TempDir dir("bounded");
    const std::string path = dir.file("pid");
    ASSERT_TRUE(kestrin_test::write_file(path, std::string(10000, '7')));
    std::string text;
    ASSERT_TRUE(platform::read_regular_file(path, 4096, &text).ok());
    EXPECT_EQ(text, std::string(4096, '7'));

    // A leftover temporary file, even a link, is replaced rather than
    // written through.
    const std::string temp = dir.file("pid.tmp");
    const std::string target = dir.file("target");
    ASSERT_TRUE(kestrin_test::write_file(target, "keep"));
    kestrin_test::make_file_link(target, temp);
    ASSERT_TRUE(platform::replace_file(path, temp, "42").ok());
    EXPECT_EQ(kestrin_test::read_file(path), "42");
    EXPECT_EQ(kestrin_test::read_file(target), "keep");
}

TEST(UntrustedPathRead, AMissingFolderIsNotFound) {
    TempDir dir("nofolder");
    const std::string path = dir.file("gone") + kestrin_test::separator() + "pid";
    std::string text;
    EXPECT_EQ(platform::read_regular_file(path, 64, &text).code(), platform::Errc::not_found);
    EXPECT_EQ(platform::replace_file(path, path + ".tmp", "1").code(), platform::Errc::not_found);
    platform::FileKind kind = platform::FileKind::regular;
    EXPECT_TRUE(platform::file_kind(path, &kind).ok());
    EXPECT_EQ(kind, platform::FileKind::none);
}

// ---- exclusive append -----------------------------------------------------

// What a stream pointer holds before a call that must set it, so a failed
// open that leaves it alone shows.
char no_stream_yet;
std::FILE *const kNoStreamYet = reinterpret_cast<std::FILE *>(&no_stream_yet);

// The stream open_exclusive_for_append gives for path; null (and a failed
// expectation naming the reason) when it gives none.
Stream open_for_append(const std::string &path) {
    std::FILE *f = nullptr;
    const platform::Status status = platform::open_exclusive_for_append(path.c_str(), &f);
    EXPECT_TRUE(status.ok()) << path << ": " << status.message();
    EXPECT_EQ(f != nullptr, status.ok());
    return Stream(f);
}

TEST(ExclusiveAppend, AppendsToWhatIsThere) {
    TempDir dir("append");
    std::string path = dir.file("log.txt");
    ASSERT_TRUE(kestrin_test::write_file(path, "first\n"));
    Stream log = open_for_append(path);
    ASSERT_TRUE(log);
    std::fputs("second\n", log.get());
    log.reset();
    EXPECT_EQ(kestrin_test::read_file(path).rfind("first\nsecond", 0), 0u);
}

TEST(ExclusiveAppend, CreatesAMissingFile) {
    TempDir dir("appendnew");
    std::string path = dir.file("log.txt");
    Stream log = open_for_append(path);
    ASSERT_TRUE(log);
    log.reset();
    EXPECT_TRUE(fs::exists(path));
}

TEST(ExclusiveAppend, OnlyOneOpenerAtATime) {
    TempDir dir("exclusive");
    std::string path = dir.file("log.txt");
    Stream held = open_for_append(path);
    ASSERT_TRUE(held);
    std::fputs("held\n", held.get());

    // Neither another process nor this one gets it while it is held, and
    // both are told it is busy (the probe's exit status 1).
    auto other = kestrin_test::run_program(kestrin_test::probe_path(), {"append", path});
    ASSERT_TRUE(other.started);
    EXPECT_EQ(other.exit_code, 1);
    std::FILE *again = kNoStreamYet;
    const platform::Status refused = platform::open_exclusive_for_append(path.c_str(), &again);
    EXPECT_EQ(refused.code(), platform::Errc::busy) << refused.message();
    EXPECT_EQ(again, nullptr);
    if (again != kNoStreamYet) Stream(again).reset();

    held.reset();
    other = kestrin_test::run_program(kestrin_test::probe_path(), {"append", path});
    ASSERT_TRUE(other.started);
    EXPECT_EQ(other.exit_code, 0);
    std::string text = kestrin_test::read_file(path);
    EXPECT_NE(text.find("held"), std::string::npos);
    EXPECT_NE(text.find("probe"), std::string::npos);
}

// One holder of a file lock at a time: a second one waits and times out
// while the first holds it, and gets it once the first has let go. Two
// opens in one process conflict as two processes do.
TEST(FileLockTest, OneHolderAtATime) {
    TempDir dir("lock");
    const std::string path = dir.file("lock");
    platform::FileLock first;
    ASSERT_TRUE(platform::FileLock::acquire(path, 1000, &first).ok());
    EXPECT_TRUE(first.held());
    EXPECT_TRUE(fs::exists(path));
    platform::FileLock second;
    EXPECT_EQ(platform::FileLock::acquire(path, 50, &second).code(), platform::Errc::timed_out);
    EXPECT_FALSE(second.held());
    first = platform::FileLock();
    EXPECT_TRUE(platform::FileLock::acquire(path, 1000, &second).ok());
    EXPECT_TRUE(second.held());
    platform::FileLock nowhere;
    const platform::Status missing = platform::FileLock::acquire(dir.file("missing") + "/lock", 50, &nowhere);
    EXPECT_EQ(missing.code(), platform::Errc::not_found) << missing.message();
    EXPECT_FALSE(nowhere.held());
}

TEST(ExclusiveAppend, FailuresGiveNullAndTheirReason) {
    TempDir dir("appendfail");
    ASSERT_TRUE(fs::create_directory(dir.file("folder")));
    struct Case {
        const char *what;
        const char *path;
        platform::Errc reason;
    };
    const std::string missing_dir = dir.file("nowhere") + kestrin_test::separator() + "log.txt";
    const std::string folder = dir.file("folder");
    const Case cases[] = {
        {"missing folder", missing_dir.c_str(), platform::Errc::not_found},
        {"a directory", folder.c_str(), platform::Errc::not_regular},
        {"null path", nullptr, platform::Errc::invalid},
    };
    for (const auto &c : cases) {
        std::FILE *f = kNoStreamYet;
        const platform::Status status = platform::open_exclusive_for_append(c.path, &f);
        EXPECT_EQ(status.code(), c.reason) << c.what << ": " << status.message();
        EXPECT_EQ(f, nullptr) << c.what;
        if (f != kNoStreamYet) Stream(f).reset();
    }
}

// ---- current directory ----------------------------------------------------

// Puts the current directory back at the end of a test.
class CurrentDirectoryTest : public ::testing::Test {
protected:
    ~CurrentDirectoryTest() override {
        std::error_code ec;
        fs::current_path(saved_, ec);
    }
    fs::path saved_ = fs::current_path();
};

TEST_F(CurrentDirectoryTest, ChangesTheProcessDirectory) {
    TempDir dir("cwd");
    ASSERT_TRUE(platform::change_directory(dir.path().c_str()).ok());
    EXPECT_TRUE(fs::equivalent(fs::current_path(), dir.path()));
    // Relative names now resolve inside it.
    ASSERT_TRUE(kestrin_test::write_file("here.txt", "x"));
    EXPECT_TRUE(fs::exists(dir.file("here.txt")));
}

TEST_F(CurrentDirectoryTest, FailureLeavesTheDirectoryAlone) {
    TempDir dir("cwdfail");
    std::string file = dir.file("plain");
    ASSERT_TRUE(kestrin_test::write_file(file, "x"));
    const std::string missing = dir.file("missing");
    const std::string below_missing = missing + kestrin_test::separator() + "sub";
    struct Case {
        const char *what;
        const char *path;
        platform::Errc reason;
    } cases[] = {
        {"missing", missing.c_str(), platform::Errc::not_found},
        {"below a missing folder", below_missing.c_str(), platform::Errc::not_found},
        {"a file", file.c_str(), platform::Errc::not_a_directory},
        {"empty", "", platform::Errc::invalid},
        {"null", nullptr, platform::Errc::invalid},
    };
    fs::path before = fs::current_path();
    for (const auto &c : cases) {
        const platform::Status status = platform::change_directory(c.path);
        EXPECT_EQ(status.code(), c.reason) << c.what << ": " << status.message();
        EXPECT_EQ(fs::current_path(), before) << c.what;
    }
}

// ---- directory check ------------------------------------------------------

TEST(IsAccessibleDirectory, TellsDirectoriesFromEverythingElse) {
    TempDir dir("isdir");
    std::string file = dir.file("plain");
    ASSERT_TRUE(kestrin_test::write_file(file, "x"));
    struct Case {
        const char *what;
        std::string path;
        platform::Errc reason;
    } cases[] = {
        {"directory", dir.path(), platform::Errc::ok},
        {"directory with trailing separator", dir.path() + kestrin_test::separator(), platform::Errc::ok},
        {"file", file, platform::Errc::not_a_directory},
        {"missing", dir.file("missing"), platform::Errc::not_found},
        {"below a missing folder", dir.file("missing") + kestrin_test::separator() + "sub", platform::Errc::not_found},
        {"empty", "", platform::Errc::invalid},
    };
    for (const auto &c : cases) {
        const platform::Status status = platform::is_accessible_directory(c.path.c_str());
        EXPECT_EQ(status.code(), c.reason) << c.what << ": " << status.message();
    }
    const platform::Status file_status = platform::is_accessible_directory(file.c_str());
    EXPECT_EQ(file_status.detail(), platform::lies_at(platform::FileKind::regular, file));
    EXPECT_EQ(platform::is_accessible_directory(nullptr).code(), platform::Errc::invalid);
}

// ---- physical directory ---------------------------------------------------

TEST(PhysicalDirectory, NamesTheSameFolderOrFails) {
    TempDir dir("physical");
    std::string physical;
    ASSERT_TRUE(platform::physical_directory(dir.path().c_str(), &physical).ok());
    EXPECT_TRUE(fs::equivalent(physical, dir.path())) << physical;

    for (const char *path : {static_cast<const char *>(nullptr), ""}) {
        std::string untouched = "before";
        EXPECT_EQ(platform::physical_directory(path, &untouched).code(), platform::Errc::invalid)
            << (path ? "empty" : "null");
        EXPECT_EQ(untouched, "before");
    }
}

// ---- UTC clock ------------------------------------------------------------

int seconds_of_day(const std::tm &t) { return t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec; }

TEST(UtcNow, IsTheCurrentDateAndTimeInUtc) {
    std::time_t before_t = std::time(nullptr);
    platform::UtcTime now = platform::utc_now();
    std::time_t after_t = std::time(nullptr);
    EXPECT_GE(now.hour, 0);
    EXPECT_LE(now.hour, 23);
    EXPECT_GE(now.minute, 0);
    EXPECT_LE(now.minute, 59);
    EXPECT_GE(now.second, 0);
    EXPECT_LE(now.second, 60);
    std::tm before = *std::gmtime(&before_t);
    int lo = seconds_of_day(before);
    std::tm after = *std::gmtime(&after_t);
    int hi = seconds_of_day(after);
    int got = now.hour * 3600 + now.minute * 60 + now.second;
    if (hi >= lo) {
        EXPECT_GE(got, lo);
        EXPECT_LE(got, hi);
    } else {
        // The calls straddled midnight.
        EXPECT_TRUE(got >= lo || got <= hi);
    }
    // The date is the day of one of the two readings.
    const bool on_first_day = now.year == before.tm_year + 1900 && now.month == before.tm_mon + 1 &&
                              now.day == before.tm_mday;
    const bool on_second_day = now.year == after.tm_year + 1900 && now.month == after.tm_mon + 1 &&
                               now.day == after.tm_mday;
    EXPECT_TRUE(on_first_day || on_second_day) << now.year << "-" << now.month << "-" << now.day;
}

// ---- environment ----------------------------------------------------------

TEST(GetEnvironment, SetUnsetAndEmptyVariables) {
    struct Case {
        const char *what;
        const char *value;  // null: not set
        bool expected;
    } cases[] = {
        {"set", "C:\\logs", true},
        {"empty", "", true},
        {"with blanks", " a b ", true},
        {"not set", nullptr, false},
    };
    const char *name = "KESTRIN_PLATFORM_TEST_VARIABLE";
    for (const auto &c : cases) {
        kestrin_test::set_env(name, c.value);
        std::string value = "untouched";
        EXPECT_EQ(platform::get_environment(name, &value), c.expected) << c.what;
        if (c.expected) {
            EXPECT_EQ(value, c.value) << c.what;
        } else {
            EXPECT_EQ(value, "untouched") << c.what;
        }
        EXPECT_EQ(platform::get_environment(name, nullptr), c.expected) << c.what;
    }
    kestrin_test::set_env(name, nullptr);
    EXPECT_FALSE(platform::get_environment(nullptr, nullptr));
}

}  // namespace
