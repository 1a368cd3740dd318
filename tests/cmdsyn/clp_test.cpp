// The option parser of libveyraks through its clp_ calls: word splitting,
// matching, the order of options and operands, option arguments, groups,
// option names, malformed tables and misuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "cmdsyn_test_util.h"
#include "veyraks.h"

namespace {

using cmdsyn_test::captured;
using cmdsyn_test::ScopedArea;

// A table holding only its terminator, so every word read as an option fails to match and only
// operands can be parsed with it.
const clp_option_t kNoOptions[] = {{nullptr, CLP_FLAG_END, 0}};

// Each spec is its shortest spelling followed by an optional bracketed rest, so "-str[eam]"
// accepts "-str" through "-stream". The two entries between the group markers are mutually
// exclusive, and the flag values are what reads of the handle give back.
const clp_option_t kOptions[] = {
    {"-str[eam]", 23, 0}, {"-to", 26, 0},     {CLP_START_MUTEX, CLP_FLAG_START_MUTEX, 0},
    {"-q[uery]", 19, 0},  {"-qal[l]", 20, 0}, {CLP_END_MUTEX, CLP_FLAG_END_MUTEX, 0},
    {"-a[ll]", 1, 0},     {"-avo[bs]", 3, 0}, {nullptr, CLP_FLAG_END, 0},
};

// One step of a walk through a handle, written as the call and what it
// gives: "flag 23", "flag none", "flag fails", "arg \"s1\"", "arg none",
// "arg fails".
using Step = std::string;

// Builds the same text that run records for a successful flag read, so a plan and its results
// compare as equal vectors; for example, flag(23) gives "flag 23".
Step flag(int32_t value) { return "flag " + std::to_string(value); }
Step arg(const char *text) { return std::string("arg \"") + text + "\""; }
Step no_flag() { return "flag none"; }
Step no_arg() { return "arg none"; }
Step flag_fails() { return "flag fails"; }
Step arg_fails() { return "arg fails"; }

// Makes the calls of plan in order and describes what each gave.
std::vector<Step> run(clp_hdl_t *hdl, const std::vector<Step> &plan) {
    // Holds one entry per step, plus an extra "text pointer written" entry when a failed argument
    // read still set text, so that case can never match a plan.
    std::vector<Step> got;
    for (const Step &step : plan) {
        // A prefix test: "flag ..." steps read the next flag, and every other step reads the next
        // argument.
        if (step.rfind("flag", 0) == 0) {
            // The -99 start value means a success that leaves the value unwritten shows up as
            // "flag -99" and mismatches.
            int32_t value = -99;
            const int result = clp_get_next_flag_value(hdl, nullptr, &value);
            // Only zero counts as success; CLP_NONE_LEFT and any other nonzero result are told
            // apart because the tests expect them in different places.
            got.push_back(result == 0 ? flag(value) : result == CLP_NONE_LEFT ? no_flag() : flag_fails());
        } else {
            char *text = nullptr;
            const int result = clp_get_next_arg(hdl, &text);
            if (result == 0) {
                // No helper builds "arg null", so a success that hands back a null text always
                // fails the comparison.
                got.push_back(text ? arg(text) : "arg null");
            } else {
                got.push_back(result == CLP_NONE_LEFT ? no_arg() : arg_fails());
                if (text) got.push_back("text pointer written");
            }
        }
    }
    return got;
}

// A Step names both the call to make and its expected outcome, so the plan doubles as the expected
// result.
void walk(clp_hdl_t *hdl, const std::vector<Step> &plan) { EXPECT_EQ(run(hdl, plan), plan); }

// The operands of args under a table without options, or null when the
// handle cannot be made.
bool operands_of(const char *args, std::vector<std::string> *out, std::string *printed) {
    ScopedArea area;
    clp_hdl_t *hdl = nullptr;
    *printed = captured([&] { hdl = clp_create_hdl_using_string(args, kNoOptions, area.get()); });
    if (!hdl) return false;
    // Switching to the same table before reading follows the order the other tests use: create,
    // switch, read flags, then read arguments.
    EXPECT_EQ(clp_switch_flags(hdl, kNoOptions, area.get()), 0);
    int32_t value = 0;
    // With no options, the first flag read must report none left; this ends the options so the
    // loop below takes every word as an operand.
    EXPECT_EQ(clp_get_next_flag_value(hdl, nullptr, &value), CLP_NONE_LEFT);
    char *text = nullptr;
    while (clp_get_next_arg(hdl, &text) == 0) out->emplace_back(text);
    return true;
}

TEST(ClpWords, SplitsAtBlanksAndTabsWithQuotesGrouping) {
    struct Case {
        const char *args;
        std::vector<std::string> words;
    };
    // Only blanks and tabs split words. Quotes join text and may give an empty word, and a
    // backslash is kept as text rather than escaping the quote after it. A newline stays inside
    // its word, and percent signs are not formatted. A lone "-" is an operand, and only the first
    // "--", quoted or not, is dropped as the end mark, so any later "--" is kept as an operand.
    const Case cases[] = {
        {"", {}},
        {" \t  ", {}},
        {"a", {"a"}},
        {"a b", {"a", "b"}},
        {"a\tb", {"a", "b"}},
        {"  a  \t b  ", {"a", "b"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"a b\" c", {"a b", "c"}},
        {"\"\"", {""}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"\"\"\"", {""}},
        {"x\"\"y", {"xy"}},
        {"\"a\"\"b\"", {"ab"}},
        {"C:\\a\\b \"C:\\Program Files\\x y\"", {"C:\\a\\b", "C:\\Program Files\\x y"}},
        {"a\\\"b c\"", {"a\\b c"}},
        {"a\nb", {"a\nb"}},
        {"100% %s %n", {"100%", "%s", "%n"}},
        {"-", {"-"}},
        {"- -", {"-", "-"}},
        {"-- -x", {"-x"}},
        {"-- -x --", {"-x", "--"}},
        {"a -- b", {"a", "b"}},
        {"\"--\" -x", {"-x"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("args: ") + c.args);
        std::vector<std::string> words;
        std::string printed;
        ASSERT_TRUE(operands_of(c.args, &words, &printed)) << printed;
        EXPECT_EQ(words, c.words);
        // A successful creation prints nothing.
        EXPECT_EQ(printed, "");
    }
}

TEST(ClpWords, AnOpenQuoteFailsHandleCreation) {
    // Each of these strings holds an odd number of quotes; "a\"b\"c\"", for example, has three.
    for (const char *args : {"\"", "\"abc", "a \"b", "a\"b\"c\"", "\"a\" \"b"}) {
        SCOPED_TRACE(args);
        std::vector<std::string> words;
        std::string printed;
        EXPECT_FALSE(operands_of(args, &words, &printed));
        EXPECT_EQ(printed, "Unbalanced quote (\") in the arguments\n");
    }
}

TEST(ClpWords, TextsAreCopiesInTheArea) {
    ScopedArea area;
    std::string args = "abc def";
    clp_hdl_t *hdl = clp_create_hdl_using_string(args.c_str(), kNoOptions, area.get());
    ASSERT_NE(hdl, nullptr);
    // The source string is overwritten after the handle is made, and the words still read "abc"
    // and "def", so the handle does not point into the caller's text.
    args.assign("zzzzzzz");
    // No flag is read first, yet the argument reads succeed; reading past the end keeps giving
    // CLP_NONE_LEFT.
    walk(hdl, {arg("abc"), arg("def"), no_arg(), no_arg()});
}

TEST(ClpWords, ManyWords) {
    ScopedArea area;
    std::vector<std::string> want;
    // Builds 5000 words, "w0" through "w4999", and they must come back whole and in order.
    const std::string args = cmdsyn_test::numbered_words(5000, "w", &want);
    clp_hdl_t *hdl = clp_create_hdl_using_string(args.c_str(), kNoOptions, area.get());
    ASSERT_NE(hdl, nullptr);
    std::vector<std::string> got;
    char *text = nullptr;
    while (clp_get_next_arg(hdl, &text) == 0) got.emplace_back(text);
    EXPECT_EQ(got, want);
}

TEST(ClpMatching, TypedOptionsAgainstSpecs) {
    struct Case {
        const char *typed;
        // When the flag is -1, creation must return null and print the message; any other value
        // must be read back as that flag.
        int32_t flag;  // -1: handle creation fails with message
        const char *message;
    };
    // Matching is case-sensitive. A typed word must at least reach the unbracketed part and may
    // not run past the full spelling. A quoted option word is still an option, and "--all" is not
    // read as "-all". Percent signs in an unmatched word are printed as typed.
    const Case cases[] = {
        {"-str", 23, ""},
        {"-stre", 23, ""},
        {"-stream", 23, ""},
        {"\"-stream\"", 23, ""},
        {"-st", -1, "Unrecognized option \"-st\"\n"},
        {"-streams", -1, "Unrecognized option \"-streams\"\n"},
        {"-STR", -1, "Unrecognized option \"-STR\"\n"},
        {"-Stream", -1, "Unrecognized option \"-Stream\"\n"},
        {"-to", 26, ""},
        {"-t", -1, "Unrecognized option \"-t\"\n"},
        {"-tox", -1, "Unrecognized option \"-tox\"\n"},
        {"-q", 19, ""},
        {"-qu", 19, ""},
        {"-query", 19, ""},
        {"-qa", -1, "Unrecognized option \"-qa\"\n"},
        {"-qal", 20, ""},
        {"-qall", 20, ""},
        {"-a", 1, ""},
        {"-all", 1, ""},
        {"-av", -1, "Unrecognized option \"-av\"\n"},
        {"-avo", 3, ""},
        {"-avobs", 3, ""},
        {"--all", -1, "Unrecognized option \"--all\"\n"},
        {"-%s%n", -1, "Unrecognized option \"-%s%n\"\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        ScopedArea area;
        clp_hdl_t *hdl = nullptr;
        const std::string printed = captured([&] { hdl = clp_create_hdl_using_string(c.typed, kOptions, area.get()); });
        EXPECT_EQ(printed, c.message);
        if (c.flag < 0) {
            EXPECT_EQ(hdl, nullptr);
            continue;
        }
        ASSERT_NE(hdl, nullptr);
        // Switching to the same table must succeed, and the flag is then read once before the
        // options run out.
        ASSERT_EQ(clp_switch_flags(hdl, kOptions, area.get()), 0);
        walk(hdl, {flag(c.flag), no_flag()});
    }
}

TEST(ClpMatching, AnOptionWordAnywhereBeforeTheEndMarkIsMatched) {
    // Every option word is checked when the handle is made, even one after an operand, and even
    // "-zz" right after "-str", where it could have served as that option's argument.
    for (const char *args : {"d1 -zz", "-all d1 -zz", "-str -zz"}) {
        SCOPED_TRACE(args);
        ScopedArea area;
        clp_hdl_t *hdl = nullptr;
        const std::string printed = captured([&] { hdl = clp_create_hdl_using_string(args, kOptions, area.get()); });
        EXPECT_EQ(hdl, nullptr);
        EXPECT_EQ(printed, "Unrecognized option \"-zz\"\n");
    }
}

TEST(ClpMatching, ATableWithoutOptionsRejectsEveryOptionWord) {
    ScopedArea area;
    clp_hdl_t *hdl = nullptr;
    const std::string printed = captured([&] { hdl = clp_create_hdl_using_string("a -x b", kNoOptions, area.get()); });
    EXPECT_EQ(hdl, nullptr);
    EXPECT_EQ(printed, "Unrecognized option \"-x\"\n");
    // After "--", "-x" is an operand, so the same words with the end mark give a handle.
    EXPECT_NE(clp_create_hdl_using_string("a -- -x b", kNoOptions, area.get()), nullptr);
}

TEST(ClpMatching, AmbiguousOptions) {
    // "-xy" fits both "-x[yz]" and "-xy[w]". The two "-d[up]" entries are identical, and the test
    // expects them not to clash.
    const clp_option_t table[] = {
        {"-x[yz]", 1, 0}, {"-xy[w]", 2, 0}, {"-d[up]", 5, 0}, {"-d[up]", 5, 0}, {nullptr, CLP_FLAG_END, 0},
    };
    ScopedArea area;
    clp_hdl_t *hdl = nullptr;
    std::string printed = captured([&] { hdl = clp_create_hdl_using_string("-xy", table, area.get()); });
    EXPECT_EQ(hdl, nullptr);
    // An ambiguous word is reported with the full spelling of each candidate, in table order.
    EXPECT_EQ(printed, "Ambiguous option \"-xy\": it could be \"-xyz\" or \"-xyw\"\n");

    // Full spellings settle the choice: "-xyz" and "-xyw" each match one spec. Only "-xyzw" is
    // reported, as longer than both.
    printed = captured([&] { hdl = clp_create_hdl_using_string("-x -xyz -xyw -xyzw -d", table, area.get()); });
    EXPECT_EQ(printed, "Unrecognized option \"-xyzw\"\n");
    hdl = clp_create_hdl_using_string("-x -xyz -xyw -d -dup", table, area.get());
    ASSERT_NE(hdl, nullptr) << "a spec listed twice alike is not ambiguous";
    ASSERT_EQ(clp_switch_flags(hdl, table, area.get()), 0);
    // Flags are read back in the order typed: "-x", "-xyz", "-xyw", "-d", "-dup". The values come
    // from the creation table, and both "-d" and "-dup" give 5.
    walk(hdl, {flag(1), flag(1), flag(2), flag(5), flag(5), no_flag()});
}

TEST(ClpOrder, OptionsArgumentsAndOperands) {
    struct Case {
        const char *args;
        std::vector<Step> steps;
    };
    // An argument read right after a flag takes the next word as that option's argument, and "-"
    // or an empty word will serve. If the next word is an option or "--", the read gives none left
    // instead. An option placed after an operand makes the flag read fail, and from then on both
    // flag and argument reads keep failing. Reading an argument while the next word is an option
    // also fails.
    const Case cases[] = {
        {"", {no_flag(), no_flag(), no_arg(), no_arg()}},
        {"-all d1 d2", {flag(1), no_flag(), arg("d1"), arg("d2"), no_arg(), no_flag(), no_arg()}},
        {"-str s1 -to t1 -q", {flag(23), arg("s1"), flag(26), arg("t1"), flag(19), no_flag(), no_arg()}},
        {"-str -to t1", {flag(23), no_arg(), flag(26), arg("t1"), no_flag()}},
        {"-str", {flag(23), no_arg(), no_flag(), no_arg()}},
        {"-str --", {flag(23), no_arg(), no_flag(), no_arg()}},
        {"-str -- x", {flag(23), no_arg(), no_flag(), arg("x"), no_arg()}},
        {"-str -", {flag(23), arg("-"), no_flag()}},
        {"-str \"\" d1", {flag(23), arg(""), no_flag(), arg("d1")}},
        {"-all -- -q d1", {flag(1), no_flag(), arg("-q"), arg("d1"), no_arg()}},
        {"-- -all", {no_flag(), arg("-all"), no_arg()}},
        {"-all d1 -- d2", {flag(1), no_flag(), arg("d1"), arg("d2"), no_arg()}},
        {"- -all", {flag_fails(), flag_fails(), arg_fails()}},
        {"d1 -all", {flag_fails(), flag_fails(), arg_fails()}},
        {"-str s1 d1 -all", {flag(23), arg("s1"), flag_fails()}},
        {"-all d1", {flag(1), no_flag(), arg("d1"), no_arg()}},
        {"-all", {flag(1), no_arg(), no_flag(), no_arg()}},
        // Taking operands without reading the options ends the options.
        {"d1 d2", {arg("d1"), arg("d2"), no_arg(), no_flag()}},
        {"-all d1", {arg_fails(), flag_fails()}},
        // An option read and its argument not asked for: the next word is an operand.
        {"-str s1", {flag(23), no_flag(), arg("s1"), no_arg()}},
        // Two argument calls after one option: the second ends the options.
        {"-str a b", {flag(23), arg("a"), arg("b"), no_flag(), no_arg()}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("args: ") + c.args);
        ScopedArea area;
        clp_hdl_t *hdl = clp_create_hdl_using_string(c.args, kOptions, area.get());
        ASSERT_NE(hdl, nullptr);
        ASSERT_EQ(clp_switch_flags(hdl, kOptions, area.get()), 0);
        std::vector<Step> got;
        // Output is captured here only to keep failure messages out of the test log; it is not
        // checked.
        captured([&] { got = run(hdl, c.steps); });
        EXPECT_EQ(got, c.steps);
    }
}

TEST(ClpOrder, AnOptionAfterTheOperandsIsNamed) {
    ScopedArea area;
    // "-al" matches "-a[ll]", but it follows the operand "d1", so it can only be reported when the
    // flag reads reach it.
    clp_hdl_t *hdl = clp_create_hdl_using_string("-q d1 -al d2", kOptions, area.get());
    ASSERT_NE(hdl, nullptr);
    walk(hdl, {flag(19)});
    int32_t value = 0;
    // The failing flag read returns 1 and names the misplaced option.
    const std::string printed = captured([&] { EXPECT_EQ(clp_get_next_flag_value(hdl, nullptr, &value), 1); });
    EXPECT_EQ(printed, "Option \"-al\" must come before the operands\n");
    // A second failing read returns 1 again but prints nothing more.
    EXPECT_EQ(captured([&] { EXPECT_EQ(clp_get_next_flag_value(hdl, nullptr, &value), 1); }), "")
        << "the message comes once";
}

TEST(ClpGroups, TwoDifferentOptionsOfOneGroupAreRejectedBySwitchFlags) {
    const clp_option_t table[] = {
        {CLP_START_MUTEX, CLP_FLAG_START_MUTEX, 0},
        {"-a", 1, 0},
        {"-b[ee]", 2, 0},
        {CLP_END_MUTEX, CLP_FLAG_END_MUTEX, 0},
        {"-free", 3, 0},
        {CLP_START_MUTEX, CLP_FLAG_START_MUTEX, 0},
        {"-c", 4, 0},
        {"-d", 5, 0},
        {CLP_END_MUTEX, CLP_FLAG_END_MUTEX, 0},
        {nullptr, CLP_FLAG_END, 0},
    };
    struct Case {
        const char *args;
        const char *message;  // "" when the string is accepted
    };
    // Repeating one option, or typing it in two spellings, is allowed. So is mixing options from
    // different groups, or with "-free", which belongs to no group. Two different options of one
    // group are rejected, named in the order they were typed and in their full spellings ("-bee"
    // for "-b"). After "--", "-b" is an operand and does not clash.
    const Case cases[] = {
        {"-a -c -free", ""},
        {"-a -a", ""},
        {"-b -bee", ""},
        {"-b -c -d", "Options \"-c\" and \"-d\" cannot be used together\n"},
        {"-a -b", "Options \"-a\" and \"-bee\" cannot be used together\n"},
        {"-b -free -a", "Options \"-bee\" and \"-a\" cannot be used together\n"},
        {"-a -- -b", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        ScopedArea area;
        clp_hdl_t *hdl = clp_create_hdl_using_string(c.args, table, area.get());
        // The conflicting words are still given a handle, so the group check happens only in
        // clp_switch_flags.
        ASSERT_NE(hdl, nullptr) << "groups are not checked when the handle is made";
        int result = -1;
        const std::string printed = captured([&] { result = clp_switch_flags(hdl, table, area.get()); });
        EXPECT_EQ(printed, c.message);
        // The result is 1 exactly when a message is expected, and 0 otherwise.
        EXPECT_EQ(result, *c.message ? 1 : 0);
    }
}

TEST(ClpGroups, DeliverStyleQueryOptions) {
    ScopedArea area;
    clp_hdl_t *hdl = clp_create_hdl_using_string("-q -qall", kOptions, area.get());
    ASSERT_NE(hdl, nullptr);
    const std::string printed = captured([&] { EXPECT_NE(clp_switch_flags(hdl, kOptions, area.get()), 0); });
    // The conflict between "-q" and "-qall" is reported in full spellings, "-query" and "-qall".
    EXPECT_EQ(printed, "Options \"-query\" and \"-qall\" cannot be used together\n");
}

TEST(ClpNames, LastFlagName) {
    ScopedArea area;
    clp_hdl_t *hdl = clp_create_hdl_using_string("-str s1 -qal", kOptions, area.get());
    ASSERT_NE(hdl, nullptr);
    char buf[256] = "junk";
    // Before any option has been read, the call fails and empties the buffer.
    EXPECT_NE(clp_get_last_flag_name(hdl, 1, sizeof buf, buf), 0) << "no option read yet";
    EXPECT_STREQ(buf, "");

    // No clp_switch_flags call is made here, and the flag read still gives 23 from the table the
    // handle was made with.
    walk(hdl, {flag(23)});
    // Here 1 asks for the full spelling and 0 for the word as typed. Any other value fails and
    // empties the buffer, as the loop below checks.
    EXPECT_EQ(clp_get_last_flag_name(hdl, 1, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "-stream");
    EXPECT_EQ(clp_get_last_flag_name(hdl, 0, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "-str");
    for (int which : {-1, 2, 7}) {
        std::strcpy(buf, "junk");
        EXPECT_NE(clp_get_last_flag_name(hdl, which, sizeof buf, buf), 0) << which;
        EXPECT_STREQ(buf, "");
    }
    char exact[8];
    // "-stream" needs 8 bytes counting its terminator, so an 8-byte buffer is enough. One byte
    // less fails and leaves the buffer empty.
    EXPECT_EQ(clp_get_last_flag_name(hdl, 1, sizeof exact, exact), 0);
    EXPECT_STREQ(exact, "-stream");
    char small[7] = "junk";
    EXPECT_NE(clp_get_last_flag_name(hdl, 1, sizeof small, small), 0);
    EXPECT_STREQ(small, "");
    // A zero size or a null buffer makes the call fail.
    EXPECT_NE(clp_get_last_flag_name(hdl, 1, 0, buf), 0);
    EXPECT_NE(clp_get_last_flag_name(hdl, 1, 256, nullptr), 0);

    // "-qal" is read as flag 20; the last name then reads "-qall" in full spelling.
    walk(hdl, {arg("s1"), flag(20), no_flag()});
    EXPECT_EQ(clp_get_last_flag_name(hdl, 1, sizeof buf, buf), 0);
    EXPECT_STREQ(buf, "-qall") << "the option read last stays after the options end";
}

TEST(ClpTables, MalformedTablesFailTheCallTheyAreGiven) {
    using Entries = std::vector<clp_option_t>;
    const clp_option_t end{nullptr, CLP_FLAG_END, 0};
    const clp_option_t start{CLP_START_MUTEX, CLP_FLAG_START_MUTEX, 0};
    const clp_option_t stop{CLP_END_MUTEX, CLP_FLAG_END_MUTEX, 0};
    struct Case {
        const char *what;
        Entries entries;
        const char *message;
    };
    // Entry numbers in messages start at 0, and a group marker is named "Start Mutual Exclusion"
    // or "End Mutual Exclusion". A marker carrying another flag value, or a spec carrying a
    // marker's flag, has a "wrong flag value". A negative flag, a missing or lone hyphen, an empty
    // part before the brackets, or brackets that are unclosed, stray, followed by text or doubled
    // make the spec invalid.
    const Case cases[] = {
        {"end without start",
         {{"-a", 1, 0}, stop, end},
         "internal error: option table entry 1 (\"End Mutual Exclusion\") does not fit its group\n"},
        {"nested groups",
         {start, start, stop, stop, end},
         "internal error: option table entry 1 (\"Start Mutual Exclusion\") does not fit its group\n"},
        {"open group",
         {start, {"-a", 1, 0}, end},
         "internal error: option table ends inside a mutual exclusion group\n"},
        {"marker with another flag",
         {{CLP_START_MUTEX, 4, 0}, end},
         "internal error: option table entry 0 (\"Start Mutual Exclusion\") has a wrong flag value\n"},
        {"marker flag on a spec",
         {{"-a", CLP_FLAG_END_MUTEX, 0}, end},
         "internal error: option table entry 0 (\"-a\") has a wrong flag value\n"},
        {"negative flag",
         {{"-a", -7, 0}, end},
         "internal error: option table entry 0 (\"-a\") is not a valid option spec\n"},
        {"no hyphen",
         {{"all", 1, 0}, end},
         "internal error: option table entry 0 (\"all\") is not a valid option spec\n"},
        {"lone hyphen",
         {{"-", 1, 0}, end},
         "internal error: option table entry 0 (\"-\") is not a valid option spec\n"},
        {"empty shortest spelling",
         {{"-[all]", 1, 0}, end},
         "internal error: option table entry 0 (\"-[all]\") is not a valid option spec\n"},
        {"open bracket",
         {{"-a[ll", 1, 0}, end},
         "internal error: option table entry 0 (\"-a[ll\") is not a valid option spec\n"},
        {"close bracket only",
         {{"-a]", 1, 0}, end},
         "internal error: option table entry 0 (\"-a]\") is not a valid option spec\n"},
        {"text after bracket",
         {{"-a[l]l", 1, 0}, end},
         "internal error: option table entry 0 (\"-a[l]l\") is not a valid option spec\n"},
        {"two bracket pairs",
         {{"-a[l][l]", 1, 0}, end},
         "internal error: option table entry 0 (\"-a[l][l]\") is not a valid option spec\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScopedArea area;
        clp_hdl_t *hdl = nullptr;
        // The table is checked even when the argument string has no words.
        std::string printed = captured([&] { hdl = clp_create_hdl_using_string("", c.entries.data(), area.get()); });
        EXPECT_EQ(hdl, nullptr);
        EXPECT_EQ(printed, c.message);

        // A good handle is made first, so that clp_switch_flags meets the bad table on its own and
        // must return 1 with the same message.
        hdl = clp_create_hdl_using_string("", kNoOptions, area.get());
        ASSERT_NE(hdl, nullptr);
        int result = 0;
        printed = captured([&] { result = clp_switch_flags(hdl, c.entries.data(), area.get()); });
        EXPECT_EQ(result, 1);
        EXPECT_EQ(printed, c.message);
    }
}

TEST(ClpTables, TheTerminatorMustComeWithin1024Entries) {
    ScopedArea area;
    // 1023 identical "-a" specs plus the terminator in slot 1023 fill exactly 1024 entries; the
    // duplicates raise no ambiguity, and the table is accepted.
    std::vector<clp_option_t> table(1024, clp_option_t{"-a", 1, 0});
    table[1023] = clp_option_t{nullptr, CLP_FLAG_END, 0};
    EXPECT_NE(clp_create_hdl_using_string("-a", table.data(), area.get()), nullptr);

    // Moving the terminator one slot later puts it at entry 1025, which the test expects to be
    // rejected.
    table[1023] = clp_option_t{"-a", 1, 0};
    table.push_back(clp_option_t{nullptr, CLP_FLAG_END, 0});
    clp_hdl_t *hdl = nullptr;
    const std::string printed = captured([&] { hdl = clp_create_hdl_using_string("-a", table.data(), area.get()); });
    EXPECT_EQ(hdl, nullptr);
    EXPECT_EQ(printed, "internal error: option table has no terminator entry\n");
}

TEST(ClpTables, SwitchFlagsTakesItsValuesFromTheTableItIsGiven) {
    const clp_option_t other[] = {{"-str[eam]", 7, 0}, {"-q[uery]", 8, 0}, {nullptr, CLP_FLAG_END, 0}};
    ScopedArea area;
    clp_hdl_t *hdl = clp_create_hdl_using_string("-str x -q", kOptions, area.get());
    ASSERT_NE(hdl, nullptr);
    // Words are matched again by spec against the new table, so "-str" and "-q" now give 7 and 8.
    // That table has no group, so nothing clashes.
    ASSERT_EQ(clp_switch_flags(hdl, other, area.get()), 0);
    walk(hdl, {flag(7), arg("x"), flag(8), no_flag()});

    const clp_option_t narrower[] = {{"-q[uery]", 19, 0}, {nullptr, CLP_FLAG_END, 0}};
    hdl = clp_create_hdl_using_string("-str x -q", kOptions, area.get());
    ASSERT_NE(hdl, nullptr);
    // A word that no spec of the new table matches makes the switch return 1 and report it as
    // unrecognized.
    const std::string printed = captured([&] { EXPECT_EQ(clp_switch_flags(hdl, narrower, area.get()), 1); });
    EXPECT_EQ(printed, "Unrecognized option \"-str\"\n");
}

TEST(ClpMisuse, NullArgumentsAndForeignAreasFail) {
    ScopedArea area;
    clp_hdl_t *hdl = nullptr;
    std::string printed = captured([&] { hdl = clp_create_hdl_using_string(nullptr, kOptions, area.get()); });
    EXPECT_EQ(hdl, nullptr);
    EXPECT_EQ(printed, "internal error: no argument string\n");
    printed = captured([&] { hdl = clp_create_hdl_using_string("", nullptr, area.get()); });
    EXPECT_EQ(hdl, nullptr);
    EXPECT_EQ(printed, "internal error: no option table\n");

    // Neither id is one that ScopedArea created, and the test expects the same message for both.
    for (stg_area_t unknown : {0, 0x7ffffff0}) {
        printed = captured([&] { hdl = clp_create_hdl_using_string("a b", kOptions, unknown); });
        EXPECT_EQ(hdl, nullptr) << unknown;
        EXPECT_EQ(printed, "internal error: the storage area gives no memory for option parsing\n");
    }
    // Creating a handle in a freed area must fail; what it prints is captured and thrown away
    // unchecked.
    stg_area_t freed = stg_create_area(4096);
    ASSERT_EQ(stg_free_area(freed, 1), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(clp_create_hdl_using_string("", kOptions, freed), nullptr);
    testing::internal::GetCapturedStdout();

    int32_t value = 0;
    char *text = nullptr;
    char buf[16];
    // A null handle makes each of the four calls return 1.
    EXPECT_EQ(clp_switch_flags(nullptr, kOptions, area.get()), 1);
    EXPECT_EQ(clp_get_next_flag_value(nullptr, nullptr, &value), 1);
    EXPECT_EQ(clp_get_next_arg(nullptr, &text), 1);
    EXPECT_EQ(clp_get_last_flag_name(nullptr, 1, sizeof buf, buf), 1);

    hdl = clp_create_hdl_using_string("-all d1", kOptions, area.get());
    ASSERT_NE(hdl, nullptr);
    // Null output pointers make the reads fail without using up a word, as the walk below shows.
    EXPECT_EQ(clp_get_next_flag_value(hdl, nullptr, nullptr), 1);
    EXPECT_EQ(clp_get_next_arg(hdl, nullptr), 1);
    ScopedArea other;
    // A handle used with an area other than its own is refused with 1, and the walk after it shows
    // the refusal leaves the handle readable with its values from creation.
    printed = captured([&] { EXPECT_EQ(clp_switch_flags(hdl, kOptions, other.get()), 1); });
    EXPECT_EQ(printed, "internal error: option parsing handle does not belong to this storage area\n");
    walk(hdl, {flag(1), no_flag(), arg("d1")});
}

TEST(ClpThreads, ConcurrentParsesInTheirOwnAreas) {
    std::vector<std::thread> threads;
    std::vector<int> failures(6, 0);
    for (int t = 0; t < 6; ++t) {
        // Each thread parses in its own areas and writes only its own slot of failures, so the
        // threads share no mutable data.
        threads.emplace_back([t, &failures] {
            for (int i = 0; i < 300; ++i) {
                ScopedArea area;
                const std::string mine = "s" + std::to_string(t) + "_" + std::to_string(i);
                // For thread 2 and parse 5, for example, the words are "-str s2_5 -q -- -d2".
                // "s2_5" is the argument of "-str", and "-d2" is an operand because it follows
                // "--".
                const std::string args = "-str " + mine + " -q -- -d" + std::to_string(t);
                clp_hdl_t *hdl = clp_create_hdl_using_string(args.c_str(), kOptions, area.get());
                int32_t value = 0;
                char *text = nullptr;
                // The && chain stops at the first step that goes wrong, and the whole parse then
                // counts as one failure.
                bool ok = hdl && clp_switch_flags(hdl, kOptions, area.get()) == 0 &&
                          clp_get_next_flag_value(hdl, nullptr, &value) == 0 && value == 23 &&
                          clp_get_next_arg(hdl, &text) == 0 && mine == text &&
                          clp_get_next_flag_value(hdl, nullptr, &value) == 0 && value == 19 &&
                          clp_get_next_flag_value(hdl, nullptr, &value) == CLP_NONE_LEFT &&
                          clp_get_next_arg(hdl, &text) == 0 && "-d" + std::to_string(t) == text &&
                          clp_get_next_arg(hdl, &text) == CLP_NONE_LEFT;
                if (!ok) ++failures[t];
            }
        });
    }
    for (std::thread &thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(6, 0));
}

}  // namespace

namespace {

// What the handler of the test below was given, per thread.
thread_local std::string handled;
// Appends "level:text" for each message. Since handled is thread_local, each thread sees only the
// messages raised on it.
void keep_message(int level, const char *text) { handled += std::to_string(level) + ":" + text; }

}  // namespace

TEST(ImsgHandler, MessagesReachTheHandlerOnTheirOwnThreadInsteadOfStandardOutput) {
    // The handler is set once for the process, yet the test expects each thread's message to reach
    // that thread's own copy of handled.
    imsg_set_handler(keep_message);
    std::vector<std::string> seen(4);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < seen.size(); ++t) {
        threads.emplace_back([t, &seen] {
            ScopedArea area;
            const std::string typed = "-x" + std::to_string(t);
            clp_create_hdl_using_string(typed.c_str(), kNoOptions, area.get());
            seen[t] = handled;
        });
    }
    for (std::thread &thread : threads) thread.join();
    // This body runs on the main thread, so it clears and fills the main thread's handled. In the
    // expected text, "%s" and "%d%%" take "text" and 5, and the 12 does not appear. The second
    // call, with nothing after its format, is expected back word for word.
    std::string printed = captured([] {
        handled.clear();
        imsg_print(7, "code %s and %d%%\n", 12, "text", 5);
        imsg_print(6, "a finished 100% text\n");
    });
    // Clearing the handler sends messages to standard output again, as the last check shows.
    imsg_set_handler(nullptr);
    for (std::size_t t = 0; t < seen.size(); ++t) {
        EXPECT_EQ(seen[t], "6:Unrecognized option \"-x" + std::to_string(t) + "\"\n");
    }
    EXPECT_EQ(handled, "7:code text and 5%\n6:a finished 100% text\n");
    // While the handler was set, nothing reached standard output.
    EXPECT_EQ(printed, "");

    // Without a handler the messages are printed again.
    printed = captured([] { imsg_print(7, "back %d\n", -1, 7); });
    // Here too only the 7 appears in the printed text.
    EXPECT_EQ(printed, "back 7\n");
}
