// What only POSIX shows of the file layer: its joining rules, directories
// reached through symbolic links, close-on-exec streams and a clock that
// ignores the local time zone.
#include "files.h"

#include "other_user_posix.h"
#include "test_common.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

namespace {

using kestrin_test::TempDir;

TEST(JoinToDirectory, PosixRules) {
    struct Case {
        const char *base;
        const char *pathname;
        const char *expected;
    } cases[] = {
        {"/home/u/ws", "src/a.c", "/home/u/ws/src/a.c"},
        {"/home/u/ws/", "src/a.c", "/home/u/ws/src/a.c"},
        {"/", "etc", "/etc"},
        {"/home/u/ws", "/abs/file", "/abs/file"},
        {"/home/u/ws", "/", "/"},
        {"/home/u/ws", "../up", "/home/u/ws/../up"},
        {"/home/u/ws", "./here", "/home/u/ws/./here"},
        {"/home/u/ws", "C:\\x", "/home/u/ws/C:\\x"},
        {"/home/u/ws", "\\x", "/home/u/ws/\\x"},
        {"/home/u/ws", "", "/home/u/ws"},
        {"", "rel", "rel"},
        {"", "/abs", "/abs"},
        {"rel/base", "x", "rel/base/x"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::join_to_directory(c.base, c.pathname), c.expected)
            << "base \"" << c.base << "\", pathname \"" << c.pathname << "\"";
    }
}

// Real folders and real symbolic links: the result names the folder where
// it lies, with ".." taken from the real folder, not from the link's text.
TEST(PhysicalDirectory, FollowsSymbolicLinks) {
    namespace fs = std::filesystem;
    TempDir dir("links");
    const std::string &root = dir.path();
    const std::string real = root + "/real";
    const std::string inner = real + "/inner";
    fs::create_directories(inner + "/sub");
    fs::create_directory_symlink(inner, root + "/link");
    fs::create_directory_symlink(root + "/link", root + "/link2");
    fs::create_directory_symlink(root + "/missing", root + "/dangling");
    using platform::Errc;
    struct Case {
        const char *what;
        std::string path;
        const char *expected;  // null: fails with reason
        Errc reason;
    } cases[] = {
        {"a real folder", inner, "/real/inner", Errc::ok},
        {"a link", root + "/link", "/real/inner", Errc::ok},
        {"a link with a trailing separator", root + "/link/", "/real/inner", Errc::ok},
        {"the parent through a link", root + "/link/..", "/real", Errc::ok},
        {"a folder below a link", root + "/link/sub", "/real/inner/sub", Errc::ok},
        {"dots below a link", root + "/link/./sub/..", "/real/inner", Errc::ok},
        {"a link to a link", root + "/link2", "/real/inner", Errc::ok},
        {"a dangling link", root + "/dangling", nullptr, Errc::not_found},
        {"a missing folder", root + "/missing", nullptr, Errc::not_found},
        {"missing below a link", root + "/link/missing", nullptr, Errc::not_found},
    };
    for (const auto &c : cases) {
        std::string physical = "before";
        const platform::Status status = platform::physical_directory(c.path.c_str(), &physical);
        EXPECT_EQ(status.code(), c.reason) << c.what << ": " << status.message();
        EXPECT_EQ(physical, c.expected ? root + c.expected : std::string("before")) << c.what;
    }

    // A relative path is taken from the process's current directory.
    std::string here;
    ASSERT_TRUE(platform::physical_directory(".", &here).ok());
    EXPECT_EQ(here, fs::canonical(fs::current_path()).string());
}

TEST(PosixStreams, EveryOpenIsCloseOnExec) {
    TempDir dir("cloexec");
    std::string path = dir.file("f");
    ASSERT_TRUE(kestrin_test::write_file(path, "x"));
    struct Case {
        const char *what;
        platform::Status (*open)(const char *, std::FILE **);
    } cases[] = {
        {"exclusive append", platform::open_exclusive_for_append},
    };
    for (const auto &c : cases) {
        std::FILE *f = nullptr;
        ASSERT_TRUE(c.open(path.c_str(), &f).ok()) << c.what;
        ASSERT_NE(f, nullptr) << c.what;
        int flags = fcntl(fileno(f), F_GETFD);
        EXPECT_NE(flags & FD_CLOEXEC, 0) << c.what;
        std::fclose(f);
    }
}

// A FIFO with a writer behind it is refused without a byte of it read: what
// the writer put there stays for whoever it was meant for.
TEST(UntrustedPathPosix, AFifoWithAWriterKeepsItsBytes) {
    TempDir dir("fifo");
    const std::string path = dir.file("pid");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    // Open for reading and writing, so neither open waits for the other end.
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "4711", 4), 4);
    std::string text;
    EXPECT_EQ(platform::read_regular_file(path, 64, &text).code(), platform::Errc::not_regular);
    char buf[16] = {};
    EXPECT_EQ(::read(fd, buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "4711");
    ::close(fd);
}

// What the system refuses a caller of another uid is access_denied, the
// reason Windows gives for its own refusals: a folder it may not search, a
// file it may not write. (As root nothing is refused, so the calls are
// made as another user.)
TEST(FilesOfAnotherUser, RefusalsAreAccessDenied) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to play another user";
    TempDir dir("refused");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string closed = dir.file("closed");
    ASSERT_EQ(::mkdir(closed.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((closed + "/sub").c_str(), 0700), 0);
    const std::string log = dir.file("log.txt");
    ASSERT_TRUE(kestrin_test::write_file(log, "root's\n"));
    ASSERT_EQ(::chmod(log.c_str(), 0644), 0);
    const int failures = kestrin_test::run_as_other_user([&] {
        using kestrin_test::check_reason;
        using platform::Errc;
        std::string physical;
        std::FILE *f = nullptr;
        platform::FileIdentity id;
        platform::FileLock lock;
        int failed = check_reason("is_accessible_directory", platform::is_accessible_directory(closed.c_str()),
                                  Errc::access_denied);
        const std::string sub = closed + "/sub";
        failed += check_reason("is_accessible_directory below", platform::is_accessible_directory(sub.c_str()),
                               Errc::access_denied);
        failed += check_reason("change_directory", platform::change_directory(closed.c_str()), Errc::access_denied);
        failed += check_reason("physical_directory", platform::physical_directory(sub.c_str(), &physical),
                               Errc::access_denied);
        failed += check_reason("open_exclusive_for_append", platform::open_exclusive_for_append(log.c_str(), &f),
                               Errc::access_denied);
        failed += check_reason("file_identity", platform::file_identity(sub, &id), Errc::access_denied);
        failed += check_reason("FileLock::acquire", platform::FileLock::acquire(closed + "/lock", 50, &lock),
                               Errc::access_denied);
        return failed;
    });
    EXPECT_EQ(failures, 0) << "see the lines above";
    EXPECT_EQ(kestrin_test::read_file(log), "root's\n");
}

// Sets TZ for the scope of a test and puts the old value back, telling
// the C library each time.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char *zone) : zone_(std::make_unique<kestrin_test::ScopedEnv>("TZ", zone)) {
        tzset();
    }
    ~ScopedTimeZone() {
        zone_.reset();
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone &) = delete;
    ScopedTimeZone &operator=(const ScopedTimeZone &) = delete;

private:
    std::unique_ptr<kestrin_test::ScopedEnv> zone_;
};

TEST(UtcNow, IgnoresTheLocalTimeZone) {
    // Five and a half hours off UTC, so a local-time clock cannot agree
    // with the UTC one at any moment.
    ScopedTimeZone zone("KST-5:30");
    std::time_t before = std::time(nullptr);
    platform::UtcTime now = platform::utc_now();
    std::tm utc{};
    gmtime_r(&before, &utc);
    int got = now.hour * 60 + now.minute;
    int expected = utc.tm_hour * 60 + utc.tm_min;
    // At most a minute may pass between the two readings.
    int diff = (got - expected + 24 * 60) % (24 * 60);
    EXPECT_LE(diff, 1) << now.hour << ":" << now.minute << " against " << utc.tm_hour << ":" << utc.tm_min;
}

}  // namespace
