// What only Windows shows of the file layer: its joining rules with
// drives, rooted and UNC pathnames, directory paths kept as written, and
// text-mode reading.
#include "files.h"

#include "test_common.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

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
    ASSERT_TRUE(platform::physical_directory(written.c_str(), &physical));
    EXPECT_EQ(physical, written);
}

}  // namespace
