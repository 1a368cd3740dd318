// Lexical pathname normalisation by POSIX and by Windows rules, tested on
// every platform through the pure functions behind fileutl_abspn.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "fileutl_internal.h"

namespace {

using veyraks_fileutl::copy_to_buffer;
using veyraks_fileutl::normalize_posix;
using veyraks_fileutl::normalize_windows;

// One normalisation case: the current directory text, the path to resolve and the expected
// absolute form.
struct Case {
    const char *cwd;
    const char *path;
    std::optional<std::string> expected;  // nullopt: the call fails
};

// Both texts are streamed directly, so every Case must hold non-null pointers; the tables write ""
// for a missing cwd.
std::ostream &operator<<(std::ostream &os, const Case &c) {
    return os << "cwd=\"" << c.cwd << "\" path=\"" << c.path << "\"";
}

class PosixNormalize : public ::testing::TestWithParam<Case> {};

TEST_P(PosixNormalize, GivesTheAbsoluteNormalForm) {
    const Case &c = GetParam();
    // Comparing the returned optional with expected checks failure and value in one step.
    EXPECT_EQ(normalize_posix(c.cwd, c.path), c.expected);
}

// Relative paths are joined to the cwd and "." and ".." are removed lexically, with ".." at the
// root staying at "/", e.g. "/home/u" with "../../../../x" gives "/x". The cwd is normalised too
// ("/a/./b/../c" with "d" gives "/a/c/d"), repeated and trailing slashes collapse, and names such
// as "..." or "..x" are kept. An empty path, or a relative path with an empty or relative cwd,
// fails.
INSTANTIATE_TEST_SUITE_P(
    Table, PosixNormalize,
    ::testing::Values(
        // Relative paths against the cwd.
        Case{"/home/u", "f", "/home/u/f"}, Case{"/home/u", "./f", "/home/u/f"},
        Case{"/home/u", "a/b/../c", "/home/u/a/c"}, Case{"/home/u", "..", "/home"}, Case{"/home/u", "../..", "/"},
        Case{"/home/u", "../../../../x", "/x"}, Case{"/home/u", ".", "/home/u"}, Case{"/home/u/", "f", "/home/u/f"},
        Case{"/", "f", "/f"}, Case{"/", "..", "/"},
        // Repeated and trailing separators, dots in names.
        Case{"/home/u", "a//b///c/", "/home/u/a/b/c"}, Case{"/home/u", "a/./././b", "/home/u/a/b"},
        Case{"/home/u", "...", "/home/u/..."}, Case{"/home/u", ".hidden/..x", "/home/u/.hidden/..x"},
        Case{"/a/./b/../c", "d", "/a/c/d"},
        // Absolute paths ignore the cwd, even a missing one.
        Case{"/home/u", "/etc/./passwd", "/etc/passwd"}, Case{"", "/x/../y", "/y"}, Case{"", "//x//y//", "/x/y"},
        Case{"", "/..", "/"}, Case{"", "/", "/"},
        // Backslashes are ordinary characters here.
        Case{"/h", "a\\b", "/h/a\\b"},
        // Failures: empty path, relative path without an absolute cwd.
        Case{"/home/u", "", std::nullopt}, Case{"", "f", std::nullopt}, Case{"home/u", "f", std::nullopt}));

class WindowsNormalize : public ::testing::TestWithParam<Case> {};

TEST_P(WindowsNormalize, GivesTheAbsoluteNormalForm) {
    const Case &c = GetParam();
    EXPECT_EQ(normalize_windows(c.cwd, c.path), c.expected);
}

// Both separators are accepted on input and the result uses backslashes only, e.g. cwd "C:/work/x"
// with ".." gives "C:\work"; ".." stops at the drive root, which keeps its trailing backslash.
INSTANTIATE_TEST_SUITE_P(
    Relative, WindowsNormalize,
    ::testing::Values(Case{"C:\\work", "f", "C:\\work\\f"}, Case{"C:\\work", "a\\..\\b", "C:\\work\\b"},
                      Case{"C:\\work", "a/b/./c", "C:\\work\\a\\b\\c"}, Case{"C:\\work", "..\\..\\..", "C:\\"},
                      Case{"C:\\", "f", "C:\\f"}, Case{"C:\\work\\", "f\\\\g\\", "C:\\work\\f\\g"},
                      Case{"C:/work/x", "..", "C:\\work"}, Case{"C:\\work", ".", "C:\\work"}));

// A drive-absolute path ignores the cwd, so an empty cwd is allowed; the drive letter keeps the
// case it was written in ("d:/x//y/" gives "d:\x\y").
INSTANTIATE_TEST_SUITE_P(
    DriveAbsolute, WindowsNormalize,
    ::testing::Values(Case{"C:\\work", "D:\\x\\..\\y", "D:\\y"}, Case{"", "d:/x//y/", "d:\\x\\y"},
                      Case{"C:\\work", "C:\\..\\..", "C:\\"}, Case{"", "C:\\", "C:\\"}, Case{"", "C:/", "C:\\"}));

// On the same drive the result keeps the cwd's spelling of the letter ("c:\work" with "C:" gives
// "c:\work"); another drive's root needs no cwd, so an empty or UNC cwd still works.
INSTANTIATE_TEST_SUITE_P(
    DriveRelative, WindowsNormalize,
    ::testing::Values(
        // Same drive as the cwd (letters compared without case): against the cwd.
        Case{"C:\\work", "C:f", "C:\\work\\f"}, Case{"C:\\work", "c:..\\x", "C:\\x"},
        Case{"c:\\work", "C:", "c:\\work"},
        // Another drive: against that drive's root.
        Case{"C:\\work", "D:f", "D:\\f"}, Case{"C:\\work", "D:", "D:\\"}, Case{"C:\\work", "D:..\\..", "D:\\"},
        Case{"\\\\srv\\share\\d", "E:x", "E:\\x"}, Case{"", "E:x", "E:\\x"}));

// A path starting with one separator takes the cwd's root: its drive, or its server and share for
// a UNC cwd, and ".." never climbs above it, e.g. "\\srv\share\d" with "\..\.." gives
// "\\srv\share\".
INSTANTIATE_TEST_SUITE_P(Rooted, WindowsNormalize,
                         ::testing::Values(Case{"C:\\work\\deep", "\\x", "C:\\x"}, Case{"C:\\work", "/x/../y", "C:\\y"},
                                           Case{"C:\\work", "\\", "C:\\"}, Case{"C:\\work", "\\..", "C:\\"},
                                           Case{"\\\\srv\\share\\d\\e", "\\x", "\\\\srv\\share\\x"},
                                           Case{"\\\\srv\\share\\d", "\\..\\..", "\\\\srv\\share\\"}));

// Server and share form the root, which keeps a trailing backslash when nothing follows, and ".."
// cannot remove them; an empty or missing server or share makes the path fail.
INSTANTIATE_TEST_SUITE_P(
    Unc, WindowsNormalize,
    ::testing::Values(Case{"C:\\work", "\\\\srv\\share\\a\\..\\b", "\\\\srv\\share\\b"},
                      Case{"C:\\work", "//srv/share/a/b/", "\\\\srv\\share\\a\\b"},
                      Case{"", "\\\\srv\\share", "\\\\srv\\share\\"},
                      Case{"", "\\\\srv\\share\\..\\..\\other", "\\\\srv\\share\\other"},
                      // Relative paths against a UNC cwd keep its server and share.
                      Case{"\\\\srv\\share\\d", "f", "\\\\srv\\share\\d\\f"},
                      Case{"\\\\srv\\share\\d", "..\\..\\..", "\\\\srv\\share\\"},
                      // Malformed: no server or no share.
                      Case{"C:\\work", "\\\\", std::nullopt}, Case{"C:\\work", "\\\\srv", std::nullopt},
                      Case{"C:\\work", "\\\\srv\\", std::nullopt}, Case{"C:\\work", "\\\\\\share\\x", std::nullopt},
                      Case{"C:\\work", "\\\\srv\\\\x", std::nullopt}));

// Fails for an empty path, a relative or rooted path with an empty cwd, and a cwd that is not
// absolute: "work", "C:work", "\rooted", or a UNC text without a share.
INSTANTIATE_TEST_SUITE_P(
    Failures, WindowsNormalize,
    ::testing::Values(Case{"C:\\work", "", std::nullopt}, Case{"", "f", std::nullopt}, Case{"", "\\x", std::nullopt},
                      Case{"work", "f", std::nullopt}, Case{"C:work", "f", std::nullopt},
                      Case{"\\rooted", "f", std::nullopt}, Case{"\\\\srv", "f", std::nullopt}));

// Seven characters and their NUL fit in eight bytes, while eight characters do not and leave the
// buffer empty. A size of zero or below, or a null buffer, gives false, and size 0 leaves the
// first byte untouched.
TEST(CopyToBuffer, CopiesOnlyWhatFitsWithItsNul) {
    char buf[8];
    EXPECT_TRUE(copy_to_buffer("1234567", buf, sizeof buf));
    EXPECT_STREQ(buf, "1234567");
    EXPECT_FALSE(copy_to_buffer("12345678", buf, sizeof buf));
    EXPECT_STREQ(buf, "") << "a text that does not fit leaves an empty buffer";
    EXPECT_TRUE(copy_to_buffer("", buf, 1));
    EXPECT_STREQ(buf, "");
    buf[0] = 'x';
    EXPECT_FALSE(copy_to_buffer("a", buf, 0));
    EXPECT_EQ(buf[0], 'x') << "size 0 writes nothing";
    EXPECT_FALSE(copy_to_buffer("a", buf, -5));
    EXPECT_FALSE(copy_to_buffer("a", nullptr, 8));
}

}  // namespace
