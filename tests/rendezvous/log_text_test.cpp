// The log's rule for text: what is escaped and what is kept, and cuts that
// never fall inside a UTF-8 character.
#include "log_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each kind of byte, and what the log makes of it.
TEST(LogText, EscapesControlsAndBrokenUtf8AndKeepsTheRest) {
    struct Case {
        const char *what;
        std::string text;
        std::string logged;
    } cases[] = {
        {"plain text", "history failed: a.c", "history failed: a.c"},
        {"a backslash and a Windows path", "C:\\x1b\\dir", "C:\\x1b\\dir"},
        {"escape and bell", "a\x1b]0;title\x07z", "a\\x1B]0;title\\x07z"},
        {"line ends, tab, vertical tab, backspace", "a\r\n\t\v\bz", "a\\x0D\\x0A\\x09\\x0B\\x08z"},
        {"NUL", std::string("a\0z", 3), "a\\x00z"},
        {"DEL", "a\x7fz", "a\\x7Fz"},
        {"two- to four-byte characters", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"a C1 control in UTF-8 (CSI)",
         "a\xc2\x9b"
         "2Jz",
         "a\\xC2\\x9B2Jz"},
        {"no-break space, the first character past C1", "a\xc2\xa0z", "a\xc2\xa0z"},
        {"a lone C1 byte",
         "a\x9b"
         "2Jz",
         "a\\x9B2Jz"},
        {"a cut sequence at the end", "a\xc3", "a\\xC3"},
        {"an overlong slash", "\xc0\xaf", "\\xC0\\xAF"},
        {"a surrogate", "\xed\xa0\x80", "\\xED\\xA0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},
        {"Latin-1 text", "caf\xe9", "caf\\xE9"},
    };
    for (const Case &c : cases) EXPECT_EQ(rendezvous::escape_log_text(c.text), c.logged) << c.what;
}

// Escaping what is escaped changes nothing: gemx may print a line of the
// log by the same rule.
TEST(LogText, EscapedTextStaysAsItIs) {
    const std::string once = rendezvous::escape_log_text("a\x1b[2J\xc2\x9b\xff\\xz");
    EXPECT_EQ(rendezvous::escape_log_text(once), once);
}

TEST(LogText, CutsFallBetweenCharacters) {
    const std::string e = "\xc3\xa9";  // é, two bytes
    const std::string text = "ab" + e + e + "\xf0\x9f\x98\x80" + "z";
    struct Case {
        std::size_t at;
        std::size_t cut;    // utf8_cut(text, at)
        std::size_t start;  // utf8_start(text, at)
    } cases[] = {
        {0, 0, 0},  {2, 2, 2},  {3, 2, 4},    {4, 4, 4},    {5, 4, 6},
        {7, 6, 10}, {9, 6, 10}, {10, 10, 10}, {11, 11, 11}, {50, 11, 11},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(rendezvous::utf8_cut(text, c.at), c.cut) << c.at;
        EXPECT_EQ(rendezvous::utf8_start(text, c.at), c.start) << c.at;
    }
}

}  // namespace
