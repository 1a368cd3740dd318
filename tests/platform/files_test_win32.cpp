// What only Windows shows of the file layer: its joining rules with
// drives, rooted and UNC pathnames, directory paths kept as written, and a
// file replaced while a reader holds it.
#include "files.h"

#include "test_common.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using kestrin_test::TempDir;

TEST(JoinToDirectory, WindowsRules) {
    struct Case {
        const char *base;
        const char *pathname;
        const char *expected;
    } cases[] = {
        // Relative: appended, one separator between.
        {"C:\\ws", "src\\a.c", "C:\\ws\\src\\a.c"},
        {"C:\\ws\\", "src\\a.c", "C:\\ws\\src\\a.c"},
        {"C:\\ws/", "a.c", "C:\\ws/a.c"},
        {"C:\\", "a.c", "C:\\a.c"},
        {"C:\\ws", "..\\up", "C:\\ws\\..\\up"},
        {"\\\\srv\\share\\ws", "a.c", "\\\\srv\\share\\ws\\a.c"},
        // Absolute with a drive: unchanged.
        {"C:\\ws", "D:\\x", "D:\\x"},
        {"C:\\ws", "c:/x", "c:/x"},
        // UNC: unchanged.
        {"C:\\ws", "\\\\srv\\share\\x", "\\\\srv\\share\\x"},
        {"C:\\ws", "//srv/share/x", "//srv/share/x"},
        // Rooted: base's drive or base's \\server\share.
        {"C:\\ws\\sub", "\\x", "C:\\x"},
        {"d:\\ws", "/x/y", "d:/x/y"},
        {"\\\\srv\\share\\ws\\sub", "\\x", "\\\\srv\\share\\x"},
        {"\\\\srv\\share", "\\x", "\\\\srv\\share\\x"},
        {"//srv/share/ws", "\\x", "//srv/share\\x"},
        {"relative\\base", "\\x", "\\x"},
        // Drive-relative: joined when base is on that drive, else the root.
        {"C:\\ws", "C:x", "C:\\ws\\x"},
        {"c:\\ws", "C:x", "c:\\ws\\x"},
        {"C:\\ws\\", "C:x", "C:\\ws\\x"},
        {"C:\\ws", "C:", "C:\\ws"},
        {"C:\\ws", "D:x", "D:\\x"},
        {"\\\\srv\\share\\ws", "D:x", "D:\\x"},
        // Empty sides.
        {"C:\\ws", "", "C:\\ws"},
        {"", "rel", "rel"},
        {"", "C:\\abs", "C:\\abs"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(platform::join_to_directory(c.base, c.pathname), c.expected)
            << "base \"" << c.base << "\", pathname \"" << c.pathname << "\"";
    }
}

// Windows keeps a current directory in the words it was given, so the
// path comes back as written, dots and forward separators included.
TEST(PhysicalDirectory, KeepsThePathAsWritten) {
    TempDir dir("physical");
    std::string written = dir.path() + "/sub/..";
    std::filesystem::create_directory(dir.file("sub"));
    std::string physical;
    ASSERT_TRUE(platform::physical_directory(written.c_str(), &physical).ok());
    EXPECT_EQ(physical, written);
}

// Windows refuses to rename over a file someone holds open, delete
// sharing or not: a reader that holds the pid file for a moment (as the
// bridge does while it reads) delays the replace instead of failing it.
TEST(ReplacingAFile, WaitsForAReaderToLetGo) {
    TempDir dir("held");
    const std::string path = dir.file("pid");
    ASSERT_TRUE(kestrin_test::write_file(path, "1"));
    HANDLE reader = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    std::thread release([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        CloseHandle(reader);
    });
    const platform::Status status = platform::replace_file(path, dir.file("pid.tmp"), "4711");
    release.join();
    EXPECT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(kestrin_test::read_file(path), "4711");
    EXPECT_FALSE(std::filesystem::exists(dir.file("pid.tmp")));
}

}  // namespace
