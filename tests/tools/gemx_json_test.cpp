// The JSON gemx writes: texts made printable by the log's rule, then
// escaped as JSON requires; members and nesting in order.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "gemx_json.h"

namespace {

// Escaping happens twice. A control byte first becomes the four characters \xHH under the log's
// rule, and JSON then doubles that backslash. For example, a line end becomes \x0A and then
// "\\x0A", which is "\\\\x0A" in C++ source.
TEST(GemxJson, TextsAreEscapedByTheLogsRuleThenAsJsonRequires) {
    const struct {
        const char *what;
        std::string text;
        std::string json;
    } cases[] = {
        {"plain", "gemx_pkl_service", "\"gemx_pkl_service\""},
        {"quote and backslash", "a \"b\" C:\\x", "\"a \\\"b\\\" C:\\\\x\""},
        {"a line end and a tab", "a\nb\tc", "\"a\\\\x0Ab\\\\x09c\""},
        {"an escape sequence", "\x1b[2J", "\"\\\\x1B[2J\""},
        {"DEL and a C1 control", "\x7f\xc2\x9b", "\"\\\\x7F\\\\xC2\\\\x9B\""},
        {"a byte that is not UTF-8", "a\xff", "\"a\\\\xFF\""},
        {"UTF-8 kept", "caf\xc3\xa9", "\"caf\xc3\xa9\""},
        {"empty", "", "\"\""},
    };
    // Quotes and backslashes get only the JSON escape. Valid UTF-8 passes through. A C1 control
    // (C2 9B) and a lone 0xFF are escaped byte by byte.
    for (const auto &c : cases) EXPECT_EQ(gemx::json_string(c.text), c.json) << c.what;
}

TEST(GemxJson, MembersNestInOrder) {
    gemx::JsonWriter json;
    json.boolean("ok", false);
    json.number("pid", -12);
    json.null("fix");
    json.open_array("checks");
    // A null name opens an element of the enclosing array rather than a named member. text_element
    // is the array-element form of text.
    json.open_object(nullptr);
    json.text("name", "log");
    json.close_object();
    json.text_element("x");
    json.close_array();
    json.open_object("empty");
    json.close_object();
    EXPECT_EQ(json.finish(),
              "{\"ok\":false,\"pid\":-12,\"fix\":null,\"checks\":[{\"name\":\"log\"},\"x\"],\"empty\":{}}\n");
}

TEST(GemxJson, RealNumbersAndWhatIsNoNumber) {
    gemx::JsonWriter json;
    json.real("median", 81.25);
    // Reals print with six significant digits, so 12345678.0 becomes 1.23457e+07. NaN becomes
    // null, because JSON has no NaN.
    json.real("big", 12345678.0);
    json.open_array("q");
    json.real_element(0.5);
    json.real_element(std::nan(""));
    json.close_array();
    EXPECT_EQ(json.finish(), "{\"median\":81.25,\"big\":1.23457e+07,\"q\":[0.5,null]}\n");
}

TEST(GemxJson, WhatIsLeftOpenIsClosed) {
    gemx::JsonWriter json;
    json.open_array("a");
    json.open_object(nullptr);
    json.number("n", 1);
    // finish closes every level still open, innermost first, and ends the text with a newline.
    EXPECT_EQ(json.finish(), "{\"a\":[{\"n\":1}]}\n");
}

}  // namespace
