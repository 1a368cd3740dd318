// cmdsyn_argv_to_objsels: the validity rule of every selector kind, the
// message for a bad operand, and calls it refuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veyracmdsyn.h"
#include "veyraks.h"

namespace {

struct Case {
    int kind;
    const char *vob;  // null: no "-vob"
    std::vector<const char *> operands;
    int expected;
    const char *message;  // the whole message, or null for none
};

// Lets gtest print a failing case readably; a null vob or a null operand is shown as "(null)", so
// a case with a missing operand can be printed without reading through a null pointer.
std::ostream &operator<<(std::ostream &os, const Case &c) {
    os << "kind " << c.kind << " vob " << (c.vob ? c.vob : "(null)") << " operands";
    for (const char *op : c.operands) os << " [" << (op ? op : "(null)") << "]";
    return os;
}

// Runs the conversion on a copy of the operands and returns its result
// and what it printed; the array's entries must be left in place.
class Objsels : public ::testing::TestWithParam<Case> {
protected:
    // Each case gets a fresh 4096-byte storage area, passed as the conversion's last argument and
    // freed in TearDown with second argument 1.
    void SetUp() override { area_ = stg_create_area(4096); }
    void TearDown() override { stg_free_area(area_, 1); }
    // Zero until SetUp runs.
    stg_area_t area_ = 0;
};

TEST_P(Objsels, FollowsTheRuleOfTheKind) {
    const Case &c = GetParam();
    // Builds a writable argv from the case's operands; const_cast only matches the char **
    // parameter, and the check after the call requires that the conversion does not alter the
    // entries.
    std::vector<char *> argv;
    for (const char *op : c.operands) argv.push_back(const_cast<char *>(op));
    // Holds the pointer values from before the call, so the final check compares pointers, not
    // texts: it tells whether any entry was replaced or cleared.
    const std::vector<char *> before = argv;
    ::testing::internal::CaptureStdout();
    // The count is the vector's size, so an empty operand list reaches the call as count 0 with
    // the data() pointer of an empty vector.
    int rc = cmdsyn_argv_to_objsels(c.kind, c.vob, argv.data(), static_cast<int>(argv.size()), area_);
    std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, c.expected);
    // A case with a null message requires that nothing at all was printed, so a successful
    // conversion must stay silent.
    EXPECT_EQ(printed, c.message ? c.message : "");
    EXPECT_EQ(argv, before) << "the entries still hold the operands' texts";
}

// The code for an operand that breaks its kind's rule, as opposed to kCall below for a call that
// is refused outright.
const int kBad = CMDSYN_OBJSELS_BAD_OPERAND;

// Vob cases: texts with forward slashes, backslashes or blanks pass, and with no vob argument the
// operand itself is checked. An empty text fails, as do tab, escape and DEL bytes; the message
// quotes the text with each such byte as \x and two upper-case hex digits, e.g. "/vobs/\tx" prints
// as "/vobs/\x09x".
INSTANTIATE_TEST_SUITE_P(
    Vob, Objsels,
    ::testing::Values(Case{1, "/vobs/x", {"/vobs/x"}, 0, nullptr}, Case{1, "\\vobs\\x", {"\\vobs\\x"}, 0, nullptr},
                      Case{1, "vob with blanks", {"vob with blanks"}, 0, nullptr},
                      Case{1, nullptr, {"/vobs/x"}, 0, nullptr},
                      Case{1, "", {""}, kBad, "Invalid VOB pathname: \"\"\n"},
                      Case{1, "/vobs/\tx", {"/vobs/\tx"}, kBad, "Invalid VOB pathname: \"/vobs/\\x09x\"\n"},
                      Case{1, nullptr, {"a\x1b[2Jb"}, kBad, "Invalid VOB pathname: \"a\\x1B[2Jb\"\n"},
                      Case{1, nullptr, {"del\x7f"}, kBad, "Invalid VOB pathname: \"del\\x7F\"\n"}));

// Kind 20 cases: letters, digits, dots, dashes and underscores pass, a leading digit included, as
// does a name followed by '@' and a vob path in either separator style, or a separate vob
// argument. A blank, an empty name, a leading '-' or '.', a '/' or '%', an '@' with nothing before
// or after it, or a control byte in the vob part fail; "100%s" is printed literally, so the
// operand is not used as a format.
INSTANTIATE_TEST_SUITE_P(
    TypeNames, Objsels,
    ::testing::Values(Case{20, nullptr, {"L1"}, 0, nullptr}, Case{20, nullptr, {"REL_1.2-beta"}, 0, nullptr},
                      Case{20, nullptr, {"L1@/vobs/x"}, 0, nullptr},
                      Case{20, nullptr, {"L1@\\vobs\\x", "L2"}, 0, nullptr}, Case{20, "/vobs/x", {"L1"}, 0, nullptr},
                      Case{20, nullptr, {"1st"}, 0, nullptr},
                      Case{20, nullptr, {"x y"}, kBad, "Invalid label type name: \"x y\"\n"},
                      Case{20, nullptr, {""}, kBad, "Invalid label type name: \"\"\n"},
                      Case{20, nullptr, {"-L1"}, kBad, "Invalid label type name: \"-L1\"\n"},
                      Case{20, nullptr, {".L1"}, kBad, "Invalid label type name: \".L1\"\n"},
                      Case{20, nullptr, {"L1@"}, kBad, "Invalid label type name: \"L1@\"\n"},
                      Case{20, nullptr, {"@/vobs/x"}, kBad, "Invalid label type name: \"@/vobs/x\"\n"},
                      Case{20, nullptr, {"L1@/vobs/\nx"}, kBad, "Invalid label type name: \"L1@/vobs/\\x0Ax\"\n"},
                      Case{20, nullptr, {"a/b"}, kBad, "Invalid label type name: \"a/b\"\n"},
                      Case{20, nullptr, {"100%s"}, kBad, "Invalid label type name: \"100%s\"\n"},
                      // The first bad operand is reported, and only it.
                      Case{20, nullptr, {"L1", "bad one", "also bad"}, kBad, "Invalid label type name: \"bad one\"\n"},
                      // A vob argument that is not a pathname fails every kind.
                      Case{20, "", {"L1"}, kBad, "Invalid VOB pathname: \"\"\n"}));

// Every type kind takes the same rule and names its kind in the message.
INSTANTIATE_TEST_SUITE_P(EveryTypeKind, Objsels,
                         ::testing::Values(Case{12, nullptr, {"pool_1"}, 0, nullptr},
                                           Case{12, nullptr, {"p q"}, kBad, "Invalid storage pool name: \"p q\"\n"},
                                           Case{13, nullptr, {"text_file"}, 0, nullptr},
                                           Case{13, nullptr, {"p q"}, kBad, "Invalid element type name: \"p q\"\n"},
                                           Case{14, nullptr, {"main"}, 0, nullptr},
                                           Case{14, nullptr, {"p q"}, kBad, "Invalid branch type name: \"p q\"\n"},
                                           Case{15, nullptr, {"Status@/vobs/x"}, 0, nullptr},
                                           Case{15, nullptr, {"p q"}, kBad, "Invalid attribute type name: \"p q\"\n"},
                                           Case{16, nullptr, {"Merge"}, 0, nullptr},
                                           Case{16, nullptr, {"p q"}, kBad, "Invalid hyperlink type name: \"p q\"\n"},
                                           Case{17, nullptr, {"trig1"}, 0, nullptr},
                                           Case{17, nullptr, {"p q"}, kBad, "Invalid trigger type name: \"p q\"\n"},
                                           Case{18, nullptr, {"rpt"}, 0, nullptr},
                                           Case{18, nullptr, {"p q"}, kBad, "Invalid report type name: \"p q\"\n"},
                                           Case{24, nullptr, {"site.a"}, 0, nullptr},
                                           Case{24, nullptr, {"p q"}, kBad, "Invalid VOB replica name: \"p q\"\n"},
                                           Case{27, nullptr, {"defect"}, 0, nullptr},
                                           Case{27, nullptr, {"p q"}, kBad, "Invalid activity type name: \"p q\"\n"},
                                           Case{29, nullptr, {"open"}, 0, nullptr},
                                           Case{29, nullptr, {"p q"}, kBad, "Invalid state type name: \"p q\"\n"}));

// A hyperlink operand needs a name, '@' and decimal digits, optionally followed by '@' and a
// non-empty vob path; a bare name, an empty or non-numeric part such as "4x", a trailing '@' or a
// missing name each give the hyperlink message.
INSTANTIATE_TEST_SUITE_P(
    Hyperlinks, Objsels,
    ::testing::Values(Case{10, nullptr, {"Merge@42"}, 0, nullptr}, Case{10, nullptr, {"Merge@42@/vobs/x"}, 0, nullptr},
                      Case{10, nullptr, {"Merge"}, kBad, "Invalid hyperlink name: \"Merge\"\n"},
                      Case{10, nullptr, {"Merge@"}, kBad, "Invalid hyperlink name: \"Merge@\"\n"},
                      Case{10, nullptr, {"Merge@4x"}, kBad, "Invalid hyperlink name: \"Merge@4x\"\n"},
                      Case{10, nullptr, {"Merge@42@"}, kBad, "Invalid hyperlink name: \"Merge@42@\"\n"},
                      Case{10, nullptr, {"@42"}, kBad, "Invalid hyperlink name: \"@42\"\n"}));

// The code for a call refused before any operand is judged; its messages begin "Internal error:".
const int kCall = CMDSYN_OBJSELS_BAD_CALL;

// Unknown kinds, shown for 0, 11 and -1, are reported with the number as given; an empty operand
// list and a null entry are refused as calls, even when the entries before the null one are valid.
INSTANTIATE_TEST_SUITE_P(
    RefusedCalls, Objsels,
    ::testing::Values(Case{0, nullptr, {"f1"}, kCall, "Internal error: unknown object selector kind 0.\n"},
                      Case{11, nullptr, {"f1"}, kCall, "Internal error: unknown object selector kind 11.\n"},
                      Case{-1, nullptr, {"f1"}, kCall, "Internal error: unknown object selector kind -1.\n"},
                      Case{20, nullptr, {}, kCall, "Internal error: no operands to convert into object selectors.\n"},
                      Case{20,
                           nullptr,
                           {"L1", nullptr},
                           kCall,
                           "Internal error: an operand to convert into an object selector is missing.\n"}));

// Refusals a Case cannot express: a null array is refused whatever the count, 0 included, and a
// negative count is refused even with a valid array. The printed text is discarded; the last call,
// with the same area and count 1, shows conversion still works after the refusals.
TEST(ObjselsCall, NullArrayOrNegativeCountIsRefused) {
    stg_area_t area = stg_create_area(4096);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(cmdsyn_argv_to_objsels(20, nullptr, nullptr, 3, area), CMDSYN_OBJSELS_BAD_CALL);
    EXPECT_EQ(cmdsyn_argv_to_objsels(20, nullptr, nullptr, 0, area), CMDSYN_OBJSELS_BAD_CALL);
    char op[] = "L1";
    char *argv[] = {op};
    EXPECT_EQ(cmdsyn_argv_to_objsels(20, nullptr, argv, -2, area), CMDSYN_OBJSELS_BAD_CALL);
    (void)::testing::internal::GetCapturedStdout();
    EXPECT_EQ(cmdsyn_argv_to_objsels(20, nullptr, argv, 1, area), 0);
    stg_free_area(area, 1);
}

}  // namespace
