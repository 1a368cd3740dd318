// The request protocol: shared names, tag extraction and the decimal
// conversion, as both the service and the bridge read messages with them.
#include "gemx_protocol.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>

namespace {

// Each tag is checked by content and also by strlen, so an extra or missing character is caught
// even where the text still matches as a C string. For example, "<request_start>" is 15
// characters: 13 for the name and 2 for the angle brackets.
TEST(ProtocolNames, TagsAndSharedNamesAreExact) {
    struct Case {
        const char *value;
        const char *expected;
        std::size_t length;
    };
    const Case cases[] = {
        {request_start_tag, "<request_start>", 15},   {request_end_tag, "<request_end>", 13},
        {op_id_start_tag, "<op_id_start>", 13},       {op_id_end_tag, "<op_id_end>", 11},
        {args_start_tag, "<args_start>", 12},         {args_end_tag, "<args_end>", 10},
        {cwd_start_tag, "<cwd_start>", 11},           {cwd_end_tag, "<cwd_end>", 9},
        {response_start_tag, "<response_start>", 16}, {response_end_tag, "<response_end>", 14},
    };
    for (const Case &c : cases) {
        EXPECT_STREQ(c.value, c.expected);
        EXPECT_EQ(std::strlen(c.value), c.length) << c.expected;
    }
    EXPECT_STREQ(pid_file_name, "gemx_pkl_service.pid");
    // Two backslashes, a full stop and a backslash open the local pipe namespace.
    EXPECT_EQ(std::string(pipe_base_name),
              std::string(1, '\\') + '\\' + ".\\pipe\\vomar\\orvane\\kestrin\\gemx_pkl_service_pipe_request");
}

// service_pipe_name puts the login straight after the base with nothing between them. In the
// two-argument form the first argument takes the place of pipe_base_name, so "\\\\.\\pipe\\x" with
// "bob" gives "\\\\.\\pipe\\xbob". An empty login gives the base unchanged.
TEST(ProtocolNames, ServicePipeNameAppendsLoginWithoutSeparator) {
    EXPECT_EQ(service_pipe_name("alice"), std::string(pipe_base_name) + "alice");
    EXPECT_EQ(service_pipe_name("\\\\.\\pipe\\x", "bob"), "\\\\.\\pipe\\xbob");
    EXPECT_EQ(service_pipe_name(""), pipe_base_name);
}

// One row of the extract_tagged table. `what` names the row in test output through PrintTo.
// `failed` is the expected return, true when the tags are not found. `value` is what out must hold
// afterwards, whether the search succeeds or fails.
struct ExtractCase {
    const char *what;
    std::string text;
    const char *start;
    const char *end;
    bool failed;
    std::string value;
};

// gtest calls this overload to show a parameter, so rows are named by their `what` text instead of
// a byte dump of the struct.
void PrintTo(const ExtractCase &c, std::ostream *os) { *os << c.what; }

class ExtractTagged : public testing::TestWithParam<ExtractCase> {};

// out starts as "stale" so that every row proves extract_tagged overwrites it: with the value when
// the tags are found, and with an empty string when they are not.
TEST_P(ExtractTagged, FindsFirstOccurrences) {
    const ExtractCase &c = GetParam();
    std::string out = "stale";
    EXPECT_EQ(extract_tagged(c.text, c.start, c.end, out), c.failed);
    EXPECT_EQ(out, c.value);
}

// kExample is 102 characters long, as checked below. It is used as a table row and as what both
// request() and build_request must produce.
const std::string kExample =
    "<request_start><op_id_start>6<op_id_end><args_start>a.c<args_end>"
    "<cwd_start>C:\\w<cwd_end><request_end>";

// The rows set out the search rules. The first start tag and the first end tag are taken, and a
// value can never contain its end tag. When the first end tag lies before the value begins, as in
// "<b>zz<a>rest of it" or where "a>" overlaps "<a>", the value runs to the end of the text and
// still counts as found. The NUL row builds a 9-character std::string so that the embedded NUL
// survives and the value keeps it.
INSTANTIATE_TEST_SUITE_P(
    Table, ExtractTagged,
    testing::Values(
        ExtractCase{"plain", "<a>x<b>", "<a>", "<b>", false, "x"},
        ExtractCase{"adjacent tags give an empty value", "<a><b>", "<a>", "<b>", false, ""},
        ExtractCase{"text around the tags", "pre<a>mid<b>post", "<a>", "<b>", false, "mid"},
        ExtractCase{"no start tag", "x<b>", "<a>", "<b>", true, ""},
        ExtractCase{"no end tag", "<a>x", "<a>", "<b>", true, ""},
        ExtractCase{"empty text", "", "<a>", "<b>", true, ""},
        ExtractCase{"end before start gives the rest", "<b>zz<a>rest of it", "<a>", "<b>", false, "rest of it"},
        ExtractCase{"end before start, start last", "<b><a>", "<a>", "<b>", false, ""},
        ExtractCase{"repeated tags: first of each", "<a>1<b><a>2<b>", "<a>", "<b>", false, "1"},
        ExtractCase{"end tag inside the start tag's overlap", "<a>", "<a>", "a>", false, ""},
        ExtractCase{"value cannot contain its end tag", "<a>x<b>y<b>", "<a>", "<b>", false, "x"},
        ExtractCase{"request content of the example", kExample, "<request_start>", "<request_end>", false,
                    "<op_id_start>6<op_id_end><args_start>a.c<args_end><cwd_start>C:\\w<cwd_end>"},
        ExtractCase{"request end before request start", "<request_end><request_start><op_id_start>1<op_id_end>",
                    "<request_start>", "<request_end>", false, "<op_id_start>1<op_id_end>"},
        ExtractCase{"response", "<response_start>0<response_end>", "<response_start>", "<response_end>", false, "0"},
        ExtractCase{"NUL inside the text is kept", std::string("<a>x\0y<b>", 9), "<a>", "<b>", false,
                    std::string("x\0y", 3)}));

// Takes a request apart the way the service reads one: the request content
// first, then each field from the beginning of that content.
struct Fields {
    // Each flag holds extract_tagged's return for its field, so true means that field's tags were
    // not found.
    bool request_failed = true, op_failed = true, args_failed = true, cwd_failed = true;
    std::string op, args, cwd;
};

// Each field is searched over the whole request content from its start, not after the previous
// field. This is why tags inside an argument can supply a later field. When the request tags are
// missing, content comes back empty, and every field search then fails as well.
Fields read_request_fields(const std::string &message) {
    Fields f;
    std::string content;
    f.request_failed = extract_tagged(message, request_start_tag, request_end_tag, content);
    f.op_failed = extract_tagged(content, op_id_start_tag, op_id_end_tag, f.op);
    f.args_failed = extract_tagged(content, args_start_tag, args_end_tag, f.args);
    f.cwd_failed = extract_tagged(content, cwd_start_tag, cwd_end_tag, f.cwd);
    return f;
}

// Joins the tags and the three values with no escaping, so a value that contains a tag is sent
// exactly as given.
std::string request(const std::string &op, const std::string &args, const std::string &cwd) {
    return std::string(request_start_tag) + op_id_start_tag + op + op_id_end_tag + args_start_tag + args +
           args_end_tag + cwd_start_tag + cwd + cwd_end_tag + request_end_tag;
}

// The count is 102: the eight tags add up to 15+13+11+12+10+11+9+13 = 94 characters, and the
// values "6", "a.c" and "C:\w" add 1+3+4 = 8.
TEST(ReadingRequests, TheHundredAndTwoCharacterExample) {
    EXPECT_EQ(kExample.size(), 102u);
    EXPECT_EQ(request("6", "a.c", "C:\\w"), kExample);
    const Fields f = read_request_fields(kExample);
    EXPECT_FALSE(f.request_failed || f.op_failed || f.args_failed || f.cwd_failed);
    EXPECT_EQ(f.op, "6");
    EXPECT_EQ(f.args, "a.c");
    EXPECT_EQ(f.cwd, "C:\\w");
    std::int32_t id = -1;
    // convert_decimal returns 0 on success. 6 is gemx_op_vtree, the last id in the operation
    // table.
    EXPECT_EQ(convert_decimal(f.op, &id), 0);
    EXPECT_EQ(id, gemx_op_vtree);
}

TEST(ReadingRequests, EmptyArgumentsAndCwdAreFoundAsEmpty) {
    const Fields f = read_request_fields(request("0", "", ""));
    EXPECT_FALSE(f.args_failed);
    EXPECT_FALSE(f.cwd_failed);
    EXPECT_EQ(f.args, "");
    EXPECT_EQ(f.cwd, "");
    // An empty operation id is found, but fails the conversion.
    const Fields g = read_request_fields(request("", "x", "y"));
    EXPECT_FALSE(g.op_failed);
    std::int32_t id = 0;
    EXPECT_EQ(convert_decimal(g.op, &id), 1);
}

// The args value stops at the first "<args_end>", which is the one inside the argument, so "b" is
// lost. The cwd is still found, because it is searched for over the whole content.
TEST(ReadingRequests, ArgumentContainingItsEndTagIsCut) {
    const Fields f = read_request_fields(request("1", "a<args_end>b", "/w"));
    EXPECT_FALSE(f.args_failed);
    EXPECT_EQ(f.args, "a");
    EXPECT_EQ(f.cwd, "/w");
}

// The content stops at the "<request_end>" inside the argument, leaving
// "<op_id_start>1<op_id_end><args_start>a". The op id is found there, but args has no end tag and
// cwd has no tags at all, so both fail.
TEST(ReadingRequests, ArgumentContainingRequestEndLosesTheLaterFields) {
    const Fields f = read_request_fields(request("1", "a<request_end>b", "/w"));
    EXPECT_FALSE(f.request_failed);
    EXPECT_FALSE(f.op_failed);
    EXPECT_EQ(f.op, "1");
    EXPECT_TRUE(f.args_failed);
    EXPECT_TRUE(f.cwd_failed);
}

// The args value runs to the real "<args_end>", so it keeps the cwd tags inside it. The cwd search
// then takes the first "<cwd_start>", which lies inside args, so "/evil" is read and "/real" is
// never reached.
TEST(ReadingRequests, ArgumentCarryingCwdTagsSuppliesTheCwd) {
    const Fields f = read_request_fields(request("3", "x<cwd_start>/evil<cwd_end>y", "/real"));
    EXPECT_EQ(f.args, "x<cwd_start>/evil<cwd_end>y");
    EXPECT_EQ(f.cwd, "/evil");
}

// The message is built by hand, because request() always writes cwd tags.
TEST(ReadingRequests, MissingCwdFieldIsNotFound) {
    const std::string message = std::string(request_start_tag) + op_id_start_tag + "0" + op_id_end_tag +
                                args_start_tag + args_end_tag + request_end_tag;
    const Fields f = read_request_fields(message);
    EXPECT_FALSE(f.args_failed);
    EXPECT_TRUE(f.cwd_failed);
    EXPECT_EQ(f.cwd, "");
}

// The op id tags come before "<request_start>", outside the content. The content here is empty but
// still counts as found, so only the op id fails.
TEST(ReadingRequests, FieldsOutsideTheRequestContentAreNotSeen) {
    const std::string message = std::string(op_id_start_tag) + "1" + op_id_end_tag + request_start_tag +
                                request_end_tag;
    const Fields f = read_request_fields(message);
    EXPECT_FALSE(f.request_failed);
    EXPECT_TRUE(f.op_failed);
}

// `result` is convert_decimal's return: 0 on success, 1 on failure. `value` is checked only when
// the result is 0.
struct DecimalCase {
    const char *text;
    int result;
    std::int32_t value;
};

// Shows a conversion case with its control characters spelled out, so the
// test names stay on one line.
void PrintTo(const DecimalCase &c, std::ostream *os) {
    *os << '"';
    for (const char *p = c.text; *p != '\0'; ++p) {
        switch (*p) {
            case '\t': *os << "\\t"; break;
            case '\n': *os << "\\n"; break;
            case '\v': *os << "\\v"; break;
            case '\f': *os << "\\f"; break;
            case '\r': *os << "\\r"; break;
            default: *os << *p;
        }
    }
    *os << '"';
}

class ConvertDecimal : public testing::TestWithParam<DecimalCase> {};

// value starts at 12345, so each failing row proves that convert_decimal leaves its output
// untouched when it fails.
TEST_P(ConvertDecimal, FollowsBaseTenRules) {
    const DecimalCase &c = GetParam();
    std::int32_t value = 12345;
    EXPECT_EQ(convert_decimal(c.text, &value), c.result) << '"' << c.text << '"';
    EXPECT_EQ(value, c.result == 0 ? c.value : 12345) << '"' << c.text << '"';
}

// Leading whitespace and a single sign are skipped, leading zeros are allowed, and reading stops
// at the first character that is not a digit. So "4abc" and "4 5" give 4, and "0x10" gives 0. The
// conversion fails when no digit follows, or when the number leaves the int32 range: "2147483648"
// is INT32_MAX + 1 and "-2147483649" is INT32_MIN - 1.
INSTANTIATE_TEST_SUITE_P(
    Table, ConvertDecimal,
    testing::Values(DecimalCase{"4", 0, 4}, DecimalCase{" 4", 0, 4}, DecimalCase{" \t\n\v\f\r4", 0, 4},
                    DecimalCase{"+4", 0, 4}, DecimalCase{"4\n", 0, 4}, DecimalCase{"4abc", 0, 4},
                    DecimalCase{"4 5", 0, 4}, DecimalCase{"-1", 0, -1}, DecimalCase{"7", 0, 7}, DecimalCase{"0", 0, 0},
                    DecimalCase{"-0", 0, 0}, DecimalCase{"0x10", 0, 0}, DecimalCase{"007", 0, 7},
                    DecimalCase{"2147483647", 0, 2147483647}, DecimalCase{"-2147483648", 0, INT32_MIN},
                    DecimalCase{"00000000000000000000000000042", 0, 42}, DecimalCase{"", 1, 0},
                    DecimalCase{"abc", 1, 0}, DecimalCase{" ", 1, 0}, DecimalCase{"+", 1, 0}, DecimalCase{"-", 1, 0},
                    DecimalCase{"+-4", 1, 0}, DecimalCase{"- 4", 1, 0}, DecimalCase{"x4", 1, 0},
                    DecimalCase{"2147483648", 1, 0}, DecimalCase{"-2147483649", 1, 0}, DecimalCase{"4294967296", 1, 0},
                    DecimalCase{"99999999999999999999999999", 1, 0}, DecimalCase{"-99999999999999999999999999", 1, 0}));

// 16 + 11 + 14 = 41 characters. No int32 has more characters than "-2147483648", so this is the
// longest possible response. extract_tagged returns false when it finds the value.
TEST(ReadingResponses, MostNegativeResultTravelsAsFortyOneCharacters) {
    const std::string response = std::string(response_start_tag) + "-2147483648" + response_end_tag;
    EXPECT_EQ(response.size(), 41u);
    std::string value;
    ASSERT_FALSE(extract_tagged(response, response_start_tag, response_end_tag, value));
    std::int32_t result = 0;
    ASSERT_EQ(convert_decimal(value, &result), 0);
    EXPECT_EQ(result, INT32_MIN);
}

// The empty value is found, so the call returns false, and the old "x" is cleared. parse_response
// reports the same message as empty_value instead.
TEST(ReadingResponses, EmptyValueIsFoundButEmpty) {
    std::string value = "x";
    EXPECT_FALSE(extract_tagged("<response_start><response_end>", response_start_tag, response_end_tag, value));
    EXPECT_TRUE(value.empty());
}

// Here s is both the text being searched and out. The result must still be right when the text and
// the output are the same string.
TEST(ExtractTaggedAliasing, OutMayBeTheTextVariable) {
    std::string s = "<a>inner<b>";
    EXPECT_FALSE(extract_tagged(s, "<a>", "<b>", s));
    EXPECT_EQ(s, "inner");
}

// What both ends build is what both ends read: a request and a response
// taken apart give back what they were built from.
TEST(BuildingMessages, RequestAndResponseReadBackAsBuilt) {
    // With null args and cwd, build_request writes empty args tags and leaves out the cwd tags
    // altogether. A negative op id is written with its sign.
    EXPECT_EQ(build_request(6, "a.c", "C:\\w"), kExample);
    const std::string without_cwd = build_request(-7, nullptr, nullptr);
    EXPECT_EQ(without_cwd, "<request_start><op_id_start>-7<op_id_end><args_start><args_end><request_end>");
    gemx_request request;
    ASSERT_EQ(parse_request(build_request(INT32_MIN, "x y", "/w"), &request), request_fault::request_ok);
    EXPECT_EQ(request.op_id, INT32_MIN);
    EXPECT_EQ(request.args, "x y");
    EXPECT_EQ(request.cwd, "/w");

    EXPECT_EQ(build_response(0), "<response_start>0<response_end>");
    // Every result, including both int32 limits, must read back unchanged through build_response
    // and parse_response.
    for (std::int32_t result : {0, 1, -1, INT32_MIN, INT32_MAX}) {
        std::int32_t read = 12345;
        EXPECT_EQ(parse_response(build_response(result), &read), response_fault::response_ok);
        EXPECT_EQ(read, result);
    }
}

// The first part of a request that cannot be read is the one reported, in
// the order the service reads them.
TEST(ReadingRequests, TheFirstPartMissingIsReported) {
    struct Case {
        const char *name;
        std::string message;
        request_fault fault;
    };
    // These are valid parts. Each case below drops or spoils one of them to see which fault is
    // reported first.
    const std::string ops = std::string(op_id_start_tag) + "1" + op_id_end_tag;
    const std::string args = std::string(args_start_tag) + "a" + args_end_tag;
    const std::string cwd = std::string(cwd_start_tag) + "/w" + cwd_end_tag;
    auto wrap = [](const std::string &content) { return request_start_tag + content + request_end_tag; };
    // Faults are checked in the order request, op id, args, cwd. An op id that is missing, has no
    // digits or lies outside int32 is reported as bad_op_id. An empty message is reported as
    // no_request.
    const Case cases[] = {
        {"whole", wrap(ops + args + cwd), request_fault::request_ok},
        {"no request tags", ops + args + cwd, request_fault::no_request},
        {"no op id", wrap(args + cwd), request_fault::bad_op_id},
        {"op id without digits", wrap(std::string(op_id_start_tag) + "x" + op_id_end_tag + args + cwd),
         request_fault::bad_op_id},
        {"op id out of range", wrap(std::string(op_id_start_tag) + "2147483648" + op_id_end_tag + args + cwd),
         request_fault::bad_op_id},
        {"no args", wrap(ops + cwd), request_fault::no_args},
        {"no cwd", wrap(ops + args), request_fault::no_cwd},
        {"nothing at all", "", request_fault::no_request},
    };
    for (const Case &c : cases) {
        gemx_request request;
        EXPECT_EQ(parse_request(c.message, &request), c.fault) << c.name;
    }
}

TEST(ReadingResponses, EachFaultIsToldApart) {
    struct Case {
        const char *response;
        response_fault fault;
    };
    const Case cases[] = {
        {"<response_start>0<response_end>", response_fault::response_ok},
        {"<response_start>0", response_fault::no_response},
        {"", response_fault::no_response},
        {"<response_start><response_end>", response_fault::empty_value},
        {"<response_start>x<response_end>", response_fault::bad_value},
        {"<response_start>2147483648<response_end>", response_fault::bad_value},
    };
    // result starts at 12345 and must keep that value on every fault. A missing end tag gives
    // no_response, an empty value gives empty_value, and text or an out-of-range number gives
    // bad_value.
    for (const Case &c : cases) {
        std::int32_t result = 12345;
        EXPECT_EQ(parse_response(c.response, &result), c.fault) << c.response;
        if (c.fault != response_fault::response_ok) {
            EXPECT_EQ(result, 12345) << c.response;
        }
    }
}

// Ids must run 0, 1, 2 and on in table order, each found again by name and named again by
// operation_name. The last id is gemx_op_vtree, so operation_name gives null just outside 0 to
// gemx_op_vtree. find_operation gives null for names not in the table and for a null name.
TEST(OperationTable, NamesEveryIdOnceAndFindsThemByName) {
    std::int32_t expected = 0;
    for (const gemx_operation_entry &op : gemx_operations) {
        EXPECT_EQ(op.id, expected++) << op.name;
        const gemx_operation_entry *found = find_operation(op.name);
        ASSERT_NE(found, nullptr) << op.name;
        EXPECT_EQ(found->id, op.id);
        EXPECT_STREQ(operation_name(op.id), op.name);
    }
    EXPECT_EQ(operation_name(-1), nullptr);
    EXPECT_EQ(operation_name(gemx_op_vtree + 1), nullptr);
    EXPECT_EQ(expected, gemx_op_vtree + 1);
    EXPECT_EQ(find_operation("findmerge"), nullptr);
    EXPECT_EQ(find_operation("History"), nullptr);
    EXPECT_EQ(find_operation(nullptr), nullptr);
}

}  // namespace
