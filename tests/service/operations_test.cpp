// The operation adapters and make_abs_pn over the recording operations API
// and the real parsers and support libraries: which calls each adapter
// makes, with what, and what it answers. Pathnames are resolved against
// real temporary folders, so the expected absolute forms are exact.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_gemxapis.h"
#include "files.h"
#include "helper_process.h"
#include "operations.h"
#include "service_test_util.h"
#include "veyraks.h"

namespace {

using fake_gemxapis::Call;
using service_test::join;
using service_test::ops_line;
using service_test::quoted;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every adapter call in these tests gets this handle, and each expected Call is built with the
// same constant, so an adapter that passed any other handle on would fail the calls comparison.
constexpr gemx_api_handle_t kHandle = 0x2a;

// An adapter that takes the argument string and the client cwd.
using Adapter = std::function<int(gemx_api_handle_t, std::string, std::string)>;

// A folder tree for the resolutions: <root>/w is the client cwd, with the
// folder sub in it; <root>/plain is a file; <root>/elsewhere a folder for
// absolute operands.
class AdapterTest : public ::testing::Test {
protected:
    // Resets the recording API so calls and trace lines from an earlier test do not show up in
    // this one; run_cases resets again before each of its cases.
    void SetUp() override {
        fake_gemxapis::reset();
        // Makes <root>/w and <root>/w/sub in one step, so operands such as "sub/./c.c" and
        // "sub//c.c" pass through a folder that exists.
        std::filesystem::create_directories(join(join(root_.path(), "w"), "sub"));
        std::filesystem::create_directories(join(root_.path(), "elsewhere"));
        // A file rather than a folder, used as a client cwd that exists but cannot be entered; the
        // ASSERT stops SetUp if it cannot be written.
        ASSERT_TRUE(kestrin_test::write_file(join(root_.path(), "plain"), "x"));
    }

    std::string root() const { return root_.path(); }
    // The client cwd for most cases; in_cwd gives the form a relative operand should resolve to,
    // e.g. "a.c" becomes <root>/w/a.c.
    std::string cwd() const { return join(root_.path(), "w"); }
    std::string in_cwd(const std::string &name) const { return join(cwd(), name); }
    // Absolute operands point outside the cwd, so their expected form shows they are passed
    // through as given and not joined to the cwd.
    std::string elsewhere(const std::string &name) const { return join(join(root_.path(), "elsewhere"), name); }

    // An operand that resolves to more than the 1023 characters the path
    // buffer holds.
    static std::string too_long() { return std::string(1100, 'x'); }

    // The trace of a whole adapter call: its scope around inner lines.
    static std::vector<std::string> scope(const std::string &adapter, std::vector<std::string> inner) {
        // Entering, then the inner lines, then Exiting; scope("deliver", {}) is just the two lines
        // a successful deliver writes.
        std::vector<std::string> lines{ops_line(adapter, "Entering")};
        lines.insert(lines.end(), inner.begin(), inner.end());
        lines.push_back(ops_line(adapter, "Exiting"));
        return lines;
    }

    // One make_abs_pn scope, with a failure message when given one.
    static std::vector<std::string> resolution(const std::string &failure = "") {
        // Without a failure the scope is two lines; with one, e.g. resolution("error while
        // converting to abs pn"), the message sits between Entering and Exiting.
        std::vector<std::string> lines{ops_line("make_abs_pn", "Entering")};
        if (!failure.empty()) lines.push_back(ops_line("make_abs_pn", failure));
        lines.push_back(ops_line("make_abs_pn", "Exiting"));
        return lines;
    }

    // Joins the line lists in the given order, for traces made of an adapter's Entering, its
    // make_abs_pn scopes and its closing lines.
    static std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> all;
        for (const auto &p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    }

private:
    // Each fixture instance owns its own temporary folder, and every path helper above is built
    // from it.
    kestrin_test::TempDir root_{"ops"};
};

// One adapter call and what it should come to.
struct AdapterCase {
    // Passed to SCOPED_TRACE, so a failing expectation names its case.
    const char *name;
    Adapter adapter;
    std::string args;
    std::string cwd;
    // The cases with an empty list expect the adapter to answer 0; with several values, e.g. {1,
    // 0}, the values answer successive calls in turn.
    std::vector<int> api_results;  // scripted for the adapter's operation
    // Always 0 or 1 here, even when the API returns another nonzero value such as 3 or -5.
    int result;
    // The API calls in the order they must happen; empty means the adapter must make none, as when
    // parsing or resolution fails first.
    std::vector<Call> calls;
    std::vector<std::string> trace;  // empty: not checked
};

void run_cases(const std::vector<AdapterCase> &cases) {
    for (const AdapterCase &k : cases) {
        SCOPED_TRACE(k.name);
        // A fresh record per case, so calls and trace hold only what this case's adapter did.
        fake_gemxapis::reset();
        // One case exercises only one adapter, so the same script goes to all five operations and
        // the unused ones do not matter.
        for (const char *op : {"deliver", "rebase", "history", "update", "vtree"})
            fake_gemxapis::script(op, k.api_results);
        EXPECT_EQ(k.adapter(kHandle, k.args, k.cwd), k.result);
        EXPECT_EQ(fake_gemxapis::calls(), k.calls);
        // Only cases that list a trace compare it; the rest check the answer and the calls alone.
        if (!k.trace.empty()) {
            EXPECT_EQ(fake_gemxapis::trace(), k.trace);
        }
    }
}

// Deliver and rebase resolve nothing: an empty cwd and a cwd that is no folder reach the API
// unchanged, options are parsed but not passed on, and a parse error stops the adapter before any
// call.
TEST_F(AdapterTest, DeliverAndRebasePassTheClientCwd) {
    // Shared by the two deliver parse-failure cases, "-str" without its value and an unknown
    // option.
    const std::string parse_error = ops_line("deliver", "error occurred while parsing arguments");
    run_cases({
        {"deliver plain", deliver, "", cwd(), {}, 0, {fake_gemxapis::deliver(kHandle, cwd())}, scope("deliver", {})},
        {"deliver with options",
         deliver,
         "-str s1 -to t1 -tar x1 -qall",
         cwd(),
         {},
         0,
         {fake_gemxapis::deliver(kHandle, cwd())},
         {}},
        {"deliver with an empty cwd", deliver, "", "", {}, 0, {fake_gemxapis::deliver(kHandle, "")}, {}},
        {"deliver with a cwd that is no folder",
         deliver,
         "",
         "no such",
         {},
         0,
         {fake_gemxapis::deliver(kHandle, "no such")},
         {}},
        {"deliver failing in the API",
         deliver,
         "",
         cwd(),
         {3},
         1,
         {fake_gemxapis::deliver(kHandle, cwd())},
         scope("deliver", {})},
        {"deliver -str without its argument", deliver, "-str", cwd(), {}, 1, {}, scope("deliver", {parse_error})},
        {"deliver with an unknown option", deliver, "-bogus", cwd(), {}, 1, {}, scope("deliver", {parse_error})},
        {"rebase plain", rebase, "", cwd(), {}, 0, {fake_gemxapis::rebase(kHandle, cwd())}, scope("rebase", {})},
        {"rebase with options",
         rebase,
         "-vie v1 -str s1 -q",
         cwd(),
         {},
         0,
         {fake_gemxapis::rebase(kHandle, cwd())},
         {}},
        {"rebase failing in the API", rebase, "", cwd(), {-5}, 1, {fake_gemxapis::rebase(kHandle, cwd())}, {}},
        {"rebase -str without its argument",
         rebase,
         "-str",
         cwd(),
         {},
         1,
         {},
         scope("rebase", {ops_line("rebase", "error occurred while parsing arguments")})},
    });
}

// find_merge takes only the handle; a scripted nonzero result such as 9 becomes the answer 1 and
// adds its own error line inside the scope.
TEST_F(AdapterTest, FindMergeCallsWithTheHandleAlone) {
    EXPECT_EQ(find_merge(kHandle), 0);
    EXPECT_EQ(fake_gemxapis::calls(), std::vector<Call>{fake_gemxapis::find_merge(kHandle)});
    EXPECT_EQ(fake_gemxapis::trace(), scope("find_merge", {}));

    // Cleared before scripting, so the second half sees only its own call and trace.
    fake_gemxapis::reset();
    fake_gemxapis::script("find_merge", {9});
    EXPECT_EQ(find_merge(kHandle), 1);
    EXPECT_EQ(fake_gemxapis::calls(), std::vector<Call>{fake_gemxapis::find_merge(kHandle)});
    EXPECT_EQ(fake_gemxapis::trace(), scope("find_merge", {ops_line("find_merge", "error encountered in find merge")}));
}

// History makes one API call per operand in argument order, each resolved against the client cwd
// with "." and ".." removed; with no operands the cwd goes to the API as it came, unresolved.
TEST_F(AdapterTest, HistoryCallsOncePerOperand) {
    // Passed quoted in the argument string, since the absolute path may contain characters the
    // parser would split on.
    const std::string abs = elsewhere("x.c");
    const std::string lost = ops_line("history", "error making abs pname");
    // When the second of three operands cannot be resolved, a.c has already been called and b.c is
    // never tried; when a call fails, the following operands are still called and the answer is 1.
    run_cases({
        {"no operands: the cwd as it came",
         history,
         "",
         cwd(),
         {},
         0,
         {fake_gemxapis::history(kHandle, cwd())},
         scope("history", {})},
        {"no operands, empty cwd", history, "", "", {}, 0, {fake_gemxapis::history(kHandle, "")}, scope("history", {})},
        {"no operands, cwd no folder", history, "", "no such", {}, 0, {fake_gemxapis::history(kHandle, "no such")}, {}},
        {"no operands, failing", history, "", cwd(), {4}, 1, {fake_gemxapis::history(kHandle, cwd())}, {}},
        {"operands resolved in order",
         history,
         "a.c ../b.c sub/./c.c " + quoted(abs),
         cwd(),
         {},
         0,
         {fake_gemxapis::history(kHandle, in_cwd("a.c")), fake_gemxapis::history(kHandle, join(root(), "b.c")),
          fake_gemxapis::history(kHandle, join(in_cwd("sub"), "c.c")), fake_gemxapis::history(kHandle, abs)},
         {}},
        {"options before operands",
         history,
         "-r -nco a.c",
         cwd(),
         {},
         0,
         {fake_gemxapis::history(kHandle, in_cwd("a.c"))},
         {}},
        {"second of three unresolvable",
         history,
         "a.c " + too_long() + " b.c",
         cwd(),
         {},
         1,
         {fake_gemxapis::history(kHandle, in_cwd("a.c"))},
         concat({{ops_line("history", "Entering")},
                 resolution(),
                 resolution("error while converting to abs pn"),
                 {lost, ops_line("history", "Exiting")}})},
        {"first call fails, second succeeds",
         history,
         "a.c b.c",
         cwd(),
         {1, 0},
         1,
         {fake_gemxapis::history(kHandle, in_cwd("a.c")), fake_gemxapis::history(kHandle, in_cwd("b.c"))},
         {}},
        {"first call succeeds, second fails",
         history,
         "a.c b.c",
         cwd(),
         {0, 1},
         1,
         {fake_gemxapis::history(kHandle, in_cwd("a.c")), fake_gemxapis::history(kHandle, in_cwd("b.c"))},
         {}},
        {"unknown option",
         history,
         "-bogus a.c",
         cwd(),
         {},
         1,
         {},
         scope("history", {ops_line("history", "error occurred while parsing arguments")})},
    });
}

// Update resolves every operand first and then calls once with the whole list, so an unresolvable
// operand means no call at all, unlike history, which has already called for the operands before
// it.
TEST_F(AdapterTest, UpdatePassesOnePathList) {
    const std::string abs = elsewhere("x.c");
    run_cases({
        {"no operands: the cwd as it came",
         update,
         "",
         cwd(),
         {},
         0,
         {fake_gemxapis::update(kHandle, {cwd()})},
         scope("update", {})},
        {"no operands, empty cwd", update, "", "", {}, 0, {fake_gemxapis::update(kHandle, {""})}, {}},
        {"operands resolved in order",
         update,
         "a.c ../b.c " + quoted(abs) + " sub",
         cwd(),
         {},
         0,
         {fake_gemxapis::update(kHandle, {in_cwd("a.c"), join(root(), "b.c"), abs, in_cwd("sub")})},
         {}},
        {"failing in the API", update, "a.c", cwd(), {2}, 1, {fake_gemxapis::update(kHandle, {in_cwd("a.c")})}, {}},
        {"an unresolvable operand",
         update,
         "a.c " + too_long(),
         cwd(),
         {},
         1,
         {},
         concat({{ops_line("update", "Entering")},
                 resolution(),
                 resolution("error while converting to abs pn"),
                 {ops_line("update", "error making abs pname"), ops_line("update", "Exiting")}})},
        {"an option word",
         update,
         "-x a.c",
         cwd(),
         {},
         1,
         {},
         scope("update", {ops_line("update", "error occurred while parsing arguments")})},
    });
}

// The flag word adds 1 for -all, 2 for -nco and 4 for -nmerge, so "-all -nco" gives 3 and all
// three give 7; only the first operand is resolved, so a too-long second operand leaves no trace.
TEST_F(AdapterTest, VtreeResolvesTheFirstOperandAndBuildsTheFlagWord) {
    // The resolved form of the operand "f.c" that every successful vtree case expects.
    const std::string f = in_cwd("f.c");
    run_cases({
        {"no flags",
         vtree,
         "f.c",
         cwd(),
         {},
         0,
         {fake_gemxapis::vtree(kHandle, f, 0)},
         concat({{ops_line("vtree", "Entering")}, resolution(), {ops_line("vtree", "Exiting")}})},
        {"-all", vtree, "-all f.c", cwd(), {}, 0, {fake_gemxapis::vtree(kHandle, f, 1)}, {}},
        {"-nco", vtree, "-nco f.c", cwd(), {}, 0, {fake_gemxapis::vtree(kHandle, f, 2)}, {}},
        {"-all -nco", vtree, "-all -nco f.c", cwd(), {}, 0, {fake_gemxapis::vtree(kHandle, f, 3)}, {}},
        {"-nmerge", vtree, "-nmerge f.c", cwd(), {}, 0, {fake_gemxapis::vtree(kHandle, f, 4)}, {}},
        {"all three, short forms", vtree, "-a -nme -nco f.c", cwd(), {}, 0, {fake_gemxapis::vtree(kHandle, f, 7)}, {}},
        {"only the first of two operands",
         vtree,
         "f.c " + too_long(),
         cwd(),
         {},
         0,
         {fake_gemxapis::vtree(kHandle, f, 0)},
         concat({{ops_line("vtree", "Entering")}, resolution(), {ops_line("vtree", "Exiting")}})},
        {"failing in the API", vtree, "f.c", cwd(), {1}, 1, {fake_gemxapis::vtree(kHandle, f, 0)}, {}},
        {"no operand",
         vtree,
         "-all",
         cwd(),
         {},
         1,
         {},
         scope("vtree", {ops_line("vtree", "error occurred while parsing arguments")})},
        {"an unresolvable operand",
         vtree,
         too_long(),
         cwd(),
         {},
         1,
         {},
         concat({{ops_line("vtree", "Entering")},
                 resolution("error while converting to abs pn"),
                 {ops_line("vtree", "error making abs pname"), ops_line("vtree", "Exiting")}})},
    });
}

// A client cwd that cannot serve for resolution fails history, update and
// vtree as soon as an operand must be resolved, absolute operands included,
// and no API call is made.
TEST_F(AdapterTest, UnusableClientCwdFailsEveryResolution) {
    // One unusable cwd and the make_abs_pn failure message it produces.
    struct Cwd {
        const char *name;
        std::string cwd;
        const char *message;
    };
    // An empty cwd fails with its own message; a file and a missing folder share the other
    // message, because both fail when the resolver tries to enter the cwd.
    const std::vector<Cwd> cwds = {
        {"empty", "", "cannot resolve rel pname without cwd"},
        {"a file", join(root(), "plain"), "error encountered whicle chdir"},
        {"missing", join(root(), "missing"), "error encountered whicle chdir"},
    };
    struct Op {
        const char *name;
        Adapter adapter;
    };
    // Only the adapters that resolve operands; deliver and rebase never resolve, so an unusable
    // cwd does not stop them.
    const std::vector<Op> ops = {{"history", history}, {"update", update}, {"vtree", vtree}};
    for (const Cwd &c : cwds) {
        for (const Op &op : ops) {
            // A relative and a quoted absolute operand, to show that an absolute operand does not
            // skip the cwd check.
            for (const std::string &operand : {std::string("a.c"), quoted(elsewhere("x.c"))}) {
                SCOPED_TRACE(std::string(c.name) + " cwd, " + op.name + " " + operand);
                fake_gemxapis::reset();
                EXPECT_EQ(op.adapter(kHandle, operand, c.cwd), 1);
                EXPECT_THAT(fake_gemxapis::calls(), IsEmpty());
                // Exactly one failed resolution before the adapter's error, so resolution stops at
                // the first operand.
                EXPECT_EQ(fake_gemxapis::trace(),
                          concat({{ops_line(op.name, "Entering")},
                                  resolution(c.message),
                                  {ops_line(op.name, "error making abs pname"), ops_line(op.name, "Exiting")}}));
            }
        }
    }
}

// An empty operand ("" in the argument string) names no file: its
// resolution fails instead of standing for the client cwd, and the adapter
// answers 1 with no API call for it.
TEST_F(AdapterTest, AnEmptyOperandFailsItsResolution) {
    // An operand of zero characters, which is not the same as giving no operand, where history and
    // update would use the cwd.
    const std::string empty = quoted("");
    const std::vector<std::string> failed = resolution("error while converting to abs pn");
    // Every case here ends with the adapter's "error making abs pname" line after the given
    // resolution scopes.
    auto trace = [&](const std::string &op, const std::vector<std::vector<std::string>> &resolutions) {
        std::vector<std::string> lines{ops_line(op, "Entering")};
        for (const auto &r : resolutions) lines.insert(lines.end(), r.begin(), r.end());
        lines.push_back(ops_line(op, "error making abs pname"));
        lines.push_back(ops_line(op, "Exiting"));
        return lines;
    };
    // "history, after an operand" has already called for a.c; "update, after an operand" makes no
    // call because update calls only once at the end; an empty first vtree operand fails even with
    // f.c after it; with an empty cwd too, the cwd message is the one written.
    run_cases({
        {"history, alone", history, empty, cwd(), {}, 1, {}, trace("history", {failed})},
        {"history, after an operand",
         history,
         "a.c " + empty + " b.c",
         cwd(),
         {},
         1,
         {fake_gemxapis::history(kHandle, in_cwd("a.c"))},
         trace("history", {resolution(), failed})},
        {"history, with an option", history, "-nco " + empty, cwd(), {}, 1, {}, trace("history", {failed})},
        {"update, alone", update, empty, cwd(), {}, 1, {}, trace("update", {failed})},
        {"update, after an operand", update, "a.c " + empty, cwd(), {}, 1, {}, trace("update", {resolution(), failed})},
        {"vtree, alone", vtree, empty, cwd(), {}, 1, {}, trace("vtree", {failed})},
        {"vtree, first of two", vtree, empty + " f.c", cwd(), {}, 1, {}, trace("vtree", {failed})},
        {"vtree, with flags", vtree, "-all " + empty, cwd(), {}, 1, {}, trace("vtree", {failed})},
        {"history, empty cwd as well",
         history,
         empty,
         "",
         {},
         1,
         {},
         trace("history", {resolution("cannot resolve rel pname without cwd")})},
    });
}

// make_abs_pn on its own: the absolute form against the client cwd,
// lexically normalised, and the limits of the 1024-byte buffer.
TEST_F(AdapterTest, MakeAbsPnResolvesAgainstTheClientCwd) {
    struct Case {
        const char *name;
        std::string cwd;
        std::string pathname;
        // The expected return of make_abs_pn; path is compared only when this is true.
        bool ok;
        std::string path;  // when ok
    };
    // Built from the platform separator, so the trailing-separator case holds on POSIX and on
    // Windows.
    const std::string sep(1, kestrin_test::separator());
    // Sized so cwd, separator and name come to exactly 1023 characters, the most the 1024-byte
    // buffer holds with its terminator; for a 40-character cwd the name has 982 p's, and one more
    // p must fail.
    const std::string up_to_1023 = std::string(1023 - cwd().size() - 1, 'p');
    const std::vector<Case> cases = {
        {"relative", cwd(), "a.c", true, in_cwd("a.c")},
        {"dot", cwd(), "./a.c", true, in_cwd("a.c")},
        {"dot dot", cwd(), "sub/../../b.c", true, join(root(), "b.c")},
        {"the cwd itself", cwd(), ".", true, cwd()},
        {"an empty pathname", cwd(), "", false, ""},
        {"cwd with a trailing separator", cwd() + sep, "a.c", true, in_cwd("a.c")},
        {"absolute", cwd(), elsewhere("x.c"), true, elsewhere("x.c")},
        {"repeated separators", cwd(), "sub//c.c", true, join(in_cwd("sub"), "c.c")},
        {"exactly 1023 characters", cwd(), up_to_1023, true, in_cwd(up_to_1023)},
        {"1024 characters", cwd(), up_to_1023 + "p", false, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        fake_gemxapis::reset();
        char path[1024];
        // Fills the buffer with '#' first, so a result not terminated where expected cannot match
        // by chance through zero bytes left in the buffer.
        std::memset(path, '#', sizeof path);
        // ASSERT, so that after a wrong return value path is not read.
        ASSERT_EQ(make_abs_pn(k.cwd, k.pathname.c_str(), path), k.ok);
        if (k.ok) {
            EXPECT_EQ(std::string(path), k.path);
            EXPECT_EQ(fake_gemxapis::trace(), resolution());
        } else {
            // The same message whatever the cause; an empty pathname and an overlong result both
            // produce it.
            EXPECT_EQ(fake_gemxapis::trace(), resolution("error while converting to abs pn"));
        }
    }
}

// On POSIX a client cwd reached through a symbolic link is taken where it
// really lies: ".." leads to the parent of the real folder, as it does for
// a process that has entered the cwd, not back into the folder holding the
// link.
TEST_F(AdapterTest, DotDotUnderALinkedCwdLeadsToTheRealParent) {
    // On Windows the separator is not '/', and there the case is skipped.
    if (kestrin_test::separator() != '/') GTEST_SKIP() << "Windows keeps a current directory as it was written";
    namespace fs = std::filesystem;
    // <root>/real/inner/sub are folders; <root>/link points to real/inner
    // and <root>/link2 to link.
    const std::string real = join(root(), "real");
    const std::string inner = join(real, "inner");
    fs::create_directories(join(inner, "sub"));
    const std::string link = join(root(), "link");
    const std::string link2 = join(root(), "link2");
    // link points at real/inner and link2 at link, giving a chain of two links for the "a link to
    // a link" case.
    fs::create_directory_symlink(inner, link);
    fs::create_directory_symlink(link, link2);

    struct Case {
        const char *name;
        std::string cwd;
        std::string pathname;
        std::string path;
    };
    // From link, "../x.c" must give real/x.c, where joining the words link and ".." alone would
    // give <root>/x.c; "two levels up" reaches <root> only because real's parent is <root>.
    const std::vector<Case> cases = {
        {"the parent", link, "..", real},
        {"a file in the parent", link, "../x.c", join(real, "x.c")},
        {"two levels up", link, "../../x.c", join(root(), "x.c")},
        {"the cwd itself", link, ".", inner},
        {"down and up again", link, "sub/../../x.c", join(real, "x.c")},
        {"cwd with a trailing separator", link + "/", "../x.c", join(real, "x.c")},
        {"a link to a link", link2, "../x.c", join(real, "x.c")},
        {"a folder below the link", join(link, "sub"), "../../x.c", join(real, "x.c")},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        fake_gemxapis::reset();
        char path[1024];
        // Each of these pathnames must resolve; a false return stops the case before path is read.
        ASSERT_TRUE(make_abs_pn(k.cwd, k.pathname.c_str(), path));
        EXPECT_EQ(std::string(path), k.path);
        EXPECT_EQ(fake_gemxapis::trace(), resolution());
    }

    // The adapters pass the resolved form on.
    const std::string up = join(real, "x.c");
    // Uses the same link cwd as above, so each adapter must hand the API real/x.c rather than a
    // path built from the link's name.
    run_cases({
        {"history", history, "../x.c", link, {}, 0, {fake_gemxapis::history(kHandle, up)}, {}},
        {"update", update, "../x.c", link, {}, 0, {fake_gemxapis::update(kHandle, {up})}, {}},
        {"vtree", vtree, "../x.c", link, {}, 0, {fake_gemxapis::vtree(kHandle, up, 0)}, {}},
    });
}

// Resolving no longer changes the process's current directory, so workers
// that resolve at the same time against different client cwds each get
// their own result.
TEST_F(AdapterTest, ConcurrentResolutionsKeepTheirOwnCwd) {
    // The process's current directory before the threads run, compared at the end; fileutl_getcwd
    // answers 0 on success.
    char before[1024];
    ASSERT_EQ(fileutl_getcwd(before, sizeof before), 0);
    // Eight threads with 200 resolutions each, each thread with its own cwd folder, so a shared
    // current directory would show up as results naming another thread's folder.
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::string> dirs;
    for (int t = 0; t < kThreads; ++t) {
        dirs.push_back(join(root(), "c" + std::to_string(t)));
        std::filesystem::create_directories(dirs.back());
    }
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value so each thread keeps its own index; each thread writes only
        // wrong[t], so no counter is shared between threads.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                char path[1024];
                // Counts a round as wrong both when make_abs_pn returns false and when its result
                // is not f.c in this thread's own folder.
                if (!make_abs_pn(dirs[t], "f.c", path) || std::string(path) != join(dirs[t], "f.c")) ++wrong[t];
            }
        });
    }
    // All threads are joined before the counters are read.
    for (std::thread &th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t;
    char after[1024];
    ASSERT_EQ(fileutl_getcwd(after, sizeof after), 0);
    // The process's current directory must be the same after all 1600 resolutions.
    EXPECT_STREQ(after, before);
}

}  // namespace
