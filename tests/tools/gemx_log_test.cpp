// gemx log's reading: the newest lines of a file of any size, taken from
// its end; a NUL or any other byte inside a line; and the -n count.
#include "gemx_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_common.h"

namespace {

using Lines = std::vector<std::string>;

TEST(GemxLogLines, TakesTheLastLinesWithAnyByteInThem) {
    // The explicit length keeps the NUL; built from the literal alone, the string would stop
    // before it.
    const std::string nul("b\0c", 3);
    struct Case {
        const char *what;
        std::string text;
        std::size_t count;
        bool from_middle;
        Lines lines;
    } cases[] = {
        {"fewer than asked", "a\nb\n", 5, false, {"a", "b"}},
        {"the last two", "a\nb\nc\n", 2, false, {"b", "c"}},
        {"a last line without its end", "a\nb", 1, false, {"b"}},
        {"empty lines count", "a\n\n\n", 2, false, {"", ""}},
        {"a NUL is part of its line", "a\n" + nul + "\nd\n", 3, false, {"a", nul, "d"}},
        {"a carriage return is part of its line", "a\rb\nc\n", 5, false, {"a\rb", "c"}},
        {"none asked", "a\n", 0, false, {}},
        {"an empty file", "", 3, false, {}},
        {"the piece's first line may be cut", "ut line\nb\nc\n", 5, true, {"b", "c"}},
    };
    // A final line end closes the last line instead of starting an empty one, so "a\n\n\n" holds
    // "a", "", "", and its last two are both empty. When from_middle is set, the text is a piece
    // from inside a file, so everything before its first line end is dropped even when count would
    // allow it: 5 asked, only "b" and "c" come back.
    for (const Case &c : cases) EXPECT_EQ(gemx::last_lines(c.text, c.count, c.from_middle), c.lines) << c.what;
}

TEST(GemxLogLines, CountIsAPlainDecimalNumber) {
    struct Case {
        const char *word;
        bool ok;
        std::size_t count;
    } cases[] = {
        {"20", true, 20},  {"0", true, 0},   {"007", true, 7},   {"", false, 0},
        {" -3", false, 0}, {"-3", false, 0}, {"+3", false, 0},   {" 3", false, 0},
        {"3 ", false, 0},  {"3x", false, 0}, {"0x10", false, 0}, {"99999999999999999999999999", false, 0},
    };
    for (const Case &c : cases) {
        // count starts at a value no case expects, and it is checked only when parsing succeeds;
        // what a failed parse leaves in it is not asserted.
        std::size_t count = 12345;
        // Only ASCII digits are accepted, and leading zeros are fine. A sign, a space, a hex
        // prefix or a value past SIZE_MAX fails; 26 nines exceeds the 20-digit maximum of a 64-bit
        // size_t.
        EXPECT_EQ(gemx::parse_line_count(c.word, &count), c.ok) << "\"" << c.word << "\"";
        if (c.ok) {
            EXPECT_EQ(count, c.count) << c.word;
        }
    }
}

// A log made far larger than its bound by hand: its newest lines are read
// from its end, and the file before the last rotation gives the older ones
// when the log has fewer.
TEST(GemxLogLines, ReadsTheNewestLinesOfAFileOfAnySize) {
    kestrin_test::TempDir dir("gemxlog");
    const std::string log = dir.file("service.log");
    const std::string previous = dir.file("service.log.1");
    std::string big;
    // Roughly 41 bytes a line times 150000 lines makes several megabytes, far more than the two
    // lines asked for.
    for (int i = 0; i < 150000; ++i) big += "line " + std::to_string(i) + " of a log grown past its bound\n";
    ASSERT_TRUE(kestrin_test::write_file(log, big));
    gemx::LogRead read;
    std::string error;
    ASSERT_TRUE(gemx::read_last_lines(log, previous, 2, &read, &error)) << error;
    EXPECT_TRUE(read.found);
    EXPECT_EQ(read.lines,
              (Lines{"line 149998 of a log grown past its bound", "line 149999 of a log grown past its bound"}));
    ASSERT_TRUE(gemx::read_last_lines(log, previous, 5000, &read, &error)) << error;
    ASSERT_EQ(read.lines.size(), 5000u);
    EXPECT_EQ(read.lines.front(), "line 145000 of a log grown past its bound");

    // The log now holds 1 line and 3 are asked, so the rotated file supplies the other 2. Its
    // lines come first, keeping oldest-to-newest order.
    ASSERT_TRUE(kestrin_test::write_file(log, "newest\n"));
    ASSERT_TRUE(kestrin_test::write_file(previous, "older\nold\n"));
    ASSERT_TRUE(gemx::read_last_lines(log, previous, 3, &read, &error)) << error;
    EXPECT_EQ(read.lines, (Lines{"older", "old", "newest"}));

    // A missing log is no error: the call succeeds, found is false and no lines come back.
    ASSERT_TRUE(gemx::read_last_lines(dir.file("none"), dir.file("none.1"), 3, &read, &error)) << error;
    EXPECT_FALSE(read.found);
    EXPECT_TRUE(read.lines.empty());
}

// A failed call's line is gemx's own only when it names gemx's process as
// its caller and is stamped no earlier than the call began.
TEST(GemxCallFailure, OnlyTheCallersOwnLineFromTheCallOn) {
    const std::string since = "2026-12-14T10:00:00Z";
    const struct {
        const char *what;
        std::string line;
        bool found;
        std::string reason;
    } cases[] = {
        {"its own", "2026-12-14T10:00:01Z [42] caller 12: history failed: the arguments were refused: x", true,
         "the arguments were refused: x"},
        {"stamped at the call's second", "2026-12-14T10:00:00Z [42] caller 12: noop failed: a bad request: y", true,
         "a bad request: y"},
        {"stamped before the call (a pid come round again)", "2026-12-14T09:59:59Z [42] caller 12: history failed: old",
         false, ""},
        {"another caller", "2026-12-14T10:00:01Z [42] caller 123: history failed: theirs", false, ""},
        {"another caller sharing its digits", "2026-12-14T10:00:01Z [42] caller 1: history failed: theirs", false, ""},
        {"its pid only in a reason", "2026-12-14T10:00:01Z [42] caller 7: history failed: ] caller 12: no", false, ""},
        {"another event", "2026-12-14T10:00:01Z [42] service 1.0.0 started: /opt/x", false, ""},
        {"a line cut short", "2026-12-14", false, ""},
    };
    for (const auto &c : cases) {
        std::string reason;
        // The pid must match the caller field as a whole number, so 123 and 1 do not match 12. A
        // "caller 12" inside the reason does not count either. A stamp equal to since is accepted,
        // one earlier is refused, and the reason is the text after "failed: ".
        EXPECT_EQ(gemx::call_failure_of(c.line, 12, since, &reason), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(reason, c.reason) << c.what;
        }
    }
}

// In the log's files, the newest of the caller's lines is taken.
TEST(GemxCallFailure, TheNewestLineOfTheCallerInTheLogOrItsRotation) {
    kestrin_test::TempDir dir("call");
    const std::string log = dir.file("gemx_pkl_service.log");
    const std::string previous = log + ".1";
    // The caller's only line is in the rotated file; the current log holds only pid 13's, so the
    // rotation's line is found.
    ASSERT_TRUE(kestrin_test::write_file(previous, "2026-12-14T10:00:01Z [42] caller 12: vtree failed: first\n"));
    ASSERT_TRUE(kestrin_test::write_file(log, "2026-12-14T10:00:02Z [42] caller 13: vtree failed: theirs\n"));
    std::string reason;
    ASSERT_TRUE(gemx::find_call_failure(log, previous, 12, "2026-12-14T10:00:00Z", &reason));
    EXPECT_EQ(reason, "first");
    // Once the current log has a line of pid 12 with a later stamp, that line is taken over the
    // rotated one. Pid 14 appears in neither file, so no failure is found for it.
    ASSERT_TRUE(kestrin_test::write_file(log, "2026-12-14T10:00:02Z [42] caller 12: vtree failed: second\n"));
    ASSERT_TRUE(gemx::find_call_failure(log, previous, 12, "2026-12-14T10:00:00Z", &reason));
    EXPECT_EQ(reason, "second");
    EXPECT_FALSE(gemx::find_call_failure(log, previous, 14, "2026-12-14T10:00:00Z", &reason));
}

}  // namespace
