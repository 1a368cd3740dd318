// End to end: the gemx client loads the bridge from its product tree, the
// bridge starts the real service, and the service hands each operation to
// the helper, which records it in its journal. Every test has a temporary
// directory of its own (so its own pid file, pipe and journal) and stops
// the service it started.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <system_error>
#include <vector>

#include "bridge_test_util.h"
#include "files.h"
#include "gemx_protocol.h"
#include "kestrin_version.h"
#include "processes.h"
#include "test_common.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace {

using bridge_test::PrivateTempDir;
using bridge_test::RunResult;
using kestrin_test::separator;
using kestrin_test::TempDir;

const char kLaunchLine[] = "gemxbridge::process_utils::init_gemx_service::gemx_service not found; launching...";

bool contains(const std::vector<std::string> &lines, const std::string &line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class Gemx : public ::testing::Test {
protected:
    void SetUp() override {
        const char sep = separator();
        work_ = work_dir_.path();
        fs::create_directory(work_ + sep + "src");
        ASSERT_TRUE(kestrin_test::write_file(work_ + sep + "src" + sep + "a.c", "int main(void) { return 0; }\n"));
        ASSERT_TRUE(kestrin_test::write_file(work_ + sep + "src" + sep + "b.c", "int b;\n"));
        ASSERT_TRUE(kestrin_test::write_file(work_ + sep + "src" + sep + "a b.c", "int ab;\n"));
    }

    // Stops the service that the test's calls started, by its pid file.
    void TearDown() override { bridge_test::stop_process(service_pid()); }

    // Runs bin/gemx in the work folder; traced into trace_dir when given.
    RunResult gemx(const std::vector<std::string> &args, const std::string &trace_dir = "") {
        bridge_test::ScopedEnv trace("KESTRIN_GEMXBRIDGE_TRACE_DIR", trace_dir.empty() ? nullptr : trace_dir.c_str());
        return bridge_test::run_program(bridge_test::program_path("gemx"), args, work_);
    }

    int service_pid() { return bridge_test::pid_from_file(temp_.file(pid_file_name)); }

    std::vector<std::string> journal() {
        return bridge_test::lines_of(kestrin_test::read_file(temp_.file("gemx_helper.journal")));
    }

    // A pathname below the work folder as the service makes it absolute.
    std::string in_work(const std::string &relative) {
        std::string path = work_;
        for (const std::string &part : {std::string("src"), relative}) path += separator() + part;
        return path;
    }

    TempDir work_dir_{"work"};
    PrivateTempDir temp_;
    std::string work_;
};

// No service runs: one call launches it, waits for its pipe and gets its
// answer; the service is the product's program and has written its pid.
TEST_F(Gemx, ColdStartLaunchesTheServiceAndGetsItsAnswer) {
    TempDir trace("trace");
    RunResult run = gemx({"noop"}, trace.path());
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(contains(bridge_test::trace_lines(trace.path()), kLaunchLine));
    const int pid = service_pid();
    EXPECT_TRUE(bridge_test::process_running(pid));
    std::vector<int> from_bin = bridge_test::processes_running_from(kestrin_test::bin_dir());
    EXPECT_NE(std::find(from_bin.begin(), from_bin.end(), pid), from_bin.end());
}

struct Call {
    std::vector<std::string> args;
    int exit_code;
    // The journal lines the call adds; "{cwd}" and "{src}/" stand for the
    // work folder and its src folder as the service writes them.
    std::vector<std::string> journal;
};

// Each of the six operations, through one service that the first call
// starts; results and journal lines as the helper records them.
TEST_F(Gemx, RunsEachOperationThroughTheServiceItStarts) {
    const std::vector<Call> calls = {
        {{"noop"}, 0, {}},
        {{"deliver", "-stream", "s1", "-to", "t1", "-target", "x1"}, 0, {"deliver\t{cwd}"}},
        {{"rebase", "-view", "myview", "-qall"}, 0, {"rebase\t{cwd}"}},
        {{"update", "src/a.c", "src/b.c"}, 0, {"update\t2\t{src}/a.c\t{src}/b.c"}},
        {{"update"}, 0, {"update\t1\t{cwd}"}},
        {{"history", "src/a.c", "src/b.c"}, 0, {"history\t{src}/a.c", "history\t{src}/b.c"}},
        {{"history", "src/a b.c"}, 0, {"history\t{src}/a b.c"}},
        {{"vtree", "-all", "-nco", "src/a.c"}, 0, {"vtree\t{src}/a.c\t3"}},
        {{"find_merge"}, 0, {"find_merge"}},
        {{"--kind", "5", "findmerge"}, 0, {"find_merge"}},
        {{"history", "src/missing.c"}, 1, {"history\t{src}/missing.c"}},
        {{"deliver", "-str"}, 1, {}},
        {{"vtree", "-bogus", "src/a.c"}, 1, {}},
    };
    auto expand = [this](std::string line) {
        for (std::size_t at; (at = line.find("{src}/")) != std::string::npos;) {
            std::size_t end = line.find('\t', at);
            std::string name = line.substr(at + 6, end == std::string::npos ? std::string::npos : end - at - 6);
            line.replace(at, 6 + name.size(), kestrin_test::journal_field(in_work(name)));
        }
        for (std::size_t at; (at = line.find("{cwd}")) != std::string::npos;) {
            line.replace(at, 5, kestrin_test::journal_field(work_));
        }
        return line;
    };

    int first_pid = 0;
    for (const Call &call : calls) {
        std::string shown;
        for (const std::string &a : call.args) shown += a + " ";
        SCOPED_TRACE("gemx " + shown);
        const std::size_t before = journal().size();
        RunResult run = gemx(call.args);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exit_code, call.exit_code) << run.out << run.err;
        std::vector<std::string> lines = journal();
        std::vector<std::string> added(lines.begin() + static_cast<long>(std::min(before, lines.size())), lines.end());
        std::vector<std::string> expected;
        for (const std::string &line : call.journal) expected.push_back(expand(line));
        EXPECT_EQ(added, expected);
        if (first_pid == 0) first_pid = service_pid();
        EXPECT_EQ(service_pid(), first_pid) << "a call started another service";
    }
    EXPECT_TRUE(bridge_test::process_running(first_pid));
}

// A call after the service has stopped launches a new one and is served.
TEST_F(Gemx, CallAfterTheServiceStoppedRelaunchesIt) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int first = service_pid();
    ASSERT_TRUE(bridge_test::stop_process(first));

    TempDir trace("trace");
    RunResult run = gemx({"history", "src/a.c"}, trace.path());
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(contains(bridge_test::trace_lines(trace.path()), kLaunchLine));
    const int second = service_pid();
    EXPECT_NE(second, first);
    EXPECT_TRUE(bridge_test::process_running(second));
    EXPECT_EQ(journal(), std::vector<std::string>{"history\t" + kestrin_test::journal_field(in_work("a.c"))});
}

struct UsageCase {
    const char *name;
    std::vector<std::string> args;
    int exit_code;
    const char *out;  // text expected in standard output, or ""
    const char *err;  // text expected in standard error, or ""
};

// Cases show by name in test listings.
void PrintTo(const UsageCase &c, std::ostream *os) { *os << c.name; }

class GemxUsage : public Gemx, public ::testing::WithParamInterface<UsageCase> {};

// Mistakes of the command line are told on standard error with exit status
// 2, before the bridge is loaded: no service is started.
TEST_P(GemxUsage, ExplainsAndStartsNothing) {
    const UsageCase &c = GetParam();
    RunResult run = gemx(c.args);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, c.exit_code);
    EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
    if (!*c.out) {
        EXPECT_EQ(run.out, "");
    }
    EXPECT_EQ(service_pid(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GemxUsage,
    ::testing::Values(
        UsageCase{"help", {"--help"}, 0, "usage: gemx [--kind N] <operation> [word...]", ""},
        UsageCase{"short_help", {"-h"}, 0, "usage: gemx [--kind N] <operation> [word...]", ""},
        UsageCase{"version", {"--version"}, 0, "gemx " KESTRIN_VERSION, ""},
        // The argument string has no way to carry a double quote inside a
        // word: it would be split into other words and other files.
        UsageCase{"double_quote_in_a_word",
                  {"history", "my \"x\" file.c"},
                  2,
                  "",
                  "gemx: a word cannot hold a double quote: my \"x\" file.c"},
        UsageCase{"lone_double_quote", {"vtree", "\""}, 2, "", "gemx: a word cannot hold a double quote"},
        UsageCase{"status_with_words", {"status", "now"}, 2, "", "gemx: status takes only --json"},
        UsageCase{"doctor_with_words", {"doctor", "--json", "now"}, 2, "", "gemx: doctor takes only --json"},
        UsageCase{"stop_with_words", {"stop", "-f"}, 2, "", "gemx: stop takes no words"},
        UsageCase{"log_unknown_option", {"log", "-x"}, 2, "", "gemx: log takes -n N"},
        UsageCase{"log_count_missing", {"log", "-n"}, 2, "", "gemx: log takes -n N"},
        UsageCase{"log_count_negative", {"log", "-n", "-1"}, 2, "", "gemx: log takes -n N"},
        UsageCase{"log_count_not_a_number", {"log", "-n", "3x"}, 2, "", "gemx: log takes -n N"},
        UsageCase{"log_extra_word", {"log", "-n", "3", "more"}, 2, "", "gemx: log takes -n N"},
        UsageCase{"no_operation", {}, 2, "", "usage: gemx"},
        UsageCase{"unknown_operation", {"bogus"}, 2, "", "gemx: unknown operation \"bogus\""},
        UsageCase{"unknown_option", {"--frob", "noop"}, 2, "", "gemx: unknown option --frob"},
        UsageCase{"kind_without_number", {"--kind"}, 2, "", "gemx: --kind needs a whole number"},
        UsageCase{"kind_not_a_number", {"--kind", "5x", "noop"}, 2, "", "gemx: --kind needs a whole number"},
        UsageCase{"kind_out_of_range", {"--kind", "2147483648", "noop"}, 2, "", "gemx: --kind needs a whole number"}),
    [](const ::testing::TestParamInfo<UsageCase> &info) { return std::string(info.param.name); });

// A product tree without the bridge library: gemx says which file it could
// not load and exits with 1, a failure rather than a usage error.
TEST_F(Gemx, MissingBridgeLibraryIsReported) {
    TempDir tree("tree");
    const char sep = separator();
    const std::string real = kestrin_test::product_dir();
    const std::string bin = tree.path() + sep + "bin";
    fs::create_directory(bin);
    std::error_code ec;
    // gemx needs the support libraries of its tree, only not the bridge.
    for (const std::string folder : {"lib", "bin"}) {
        if (!fs::is_directory(real + sep + folder)) continue;
        fs::create_directory(tree.path() + sep + folder, ec);
        for (const auto &entry : fs::directory_iterator(real + sep + folder)) {
            const std::string name = entry.path().filename().string();
            bool library = name.find(".so") != std::string::npos || name.find(".dll") != std::string::npos;
            if (!library || name.find("gemxbridge") != std::string::npos) continue;
            fs::copy_file(entry.path(), tree.path() + sep + folder + sep + name, ec);
            ASSERT_FALSE(ec) << name;
        }
    }
    const std::string program = bin + sep + "gemx" + platform::kExeSuffix;
    fs::copy_file(bridge_test::program_path("gemx"), program, ec);
    ASSERT_FALSE(ec);

    RunResult run = bridge_test::run_program(program, {"noop"}, work_);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.err.find("gemx: cannot load the bridge library "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("gemxbridge"), std::string::npos) << run.err;
    EXPECT_EQ(service_pid(), 0);
}

// A failed operation says why in one line on standard error, in the
// service's own words (the line its log holds for this gemx's call);
// standard output stays clean. gemx log shows the same, and a successful
// call adds nothing to the log.
TEST_F(Gemx, FailedCallSaysSoOnStandardErrorAndTheLogSaysWhy) {
    RunResult run = gemx({"history", "src/missing.c"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = bridge_test::lines_of(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0], "gemx: history: the operations API answered 1 for \"" + in_work("missing.c") +
                            "\" (a pathname or the cwd is empty or does not exist)");

    const std::string log_before = kestrin_test::read_file(temp_.file("gemx_pkl_service.log"));
    RunResult good = gemx({"history", "src/a.c"});
    EXPECT_EQ(good.exit_code, 0);
    EXPECT_EQ(good.out + good.err, "");
    EXPECT_EQ(kestrin_test::read_file(temp_.file("gemx_pkl_service.log")), log_before);

    RunResult log = gemx({"log", "-n", "1"});
    EXPECT_EQ(log.exit_code, 0) << log.err;
    const std::vector<std::string> last = bridge_test::lines_of(log.out);
    ASSERT_EQ(last.size(), 1u) << log.out;
    const std::string why = "history failed: the operations API answered 1 for \"" + in_work("missing.c") +
                            "\" (a pathname or the cwd is empty or does not exist)";
    EXPECT_NE(last[0].find(why), std::string::npos) << last[0];
    // Without -n, the last 20 lines: here all of them, the start first.
    RunResult all = gemx({"log"});
    EXPECT_EQ(all.exit_code, 0);
    const std::vector<std::string> every = bridge_test::lines_of(all.out);
    ASSERT_EQ(every.size(), 3u) << all.out;
    EXPECT_NE(every[0].find("service " KESTRIN_VERSION " started"), std::string::npos) << every[0];
}

// Each kind of call the service refuses prints its own reason on gemx's
// one line, in the service's words.
TEST_F(Gemx, EachRefusedCallPrintsItsOwnReason) {
    const struct {
        const char *what;
        std::vector<std::string> words;
        std::string line;  // how gemx's line begins
    } cases[] = {
        {"an unknown option",
         {"history", "-bogus", "src/a.c"},
         "gemx: history: the arguments were refused: Unrecognized option \"-bogus\""},
        {"a missing operand", {"vtree"}, "gemx: vtree: the arguments were refused"},
        {"a pathname the operations API refuses",
         {"history", "src/missing.c"},
         "gemx: history: the operations API answered 1 for \"" + in_work("missing.c") + "\""},
        {"a bad request", {"noop", "<request_end>"}, "gemx: noop: a bad request: "},
    };
    for (const auto &c : cases) {
        const RunResult run = gemx(c.words);
        EXPECT_EQ(run.exit_code, 1) << c.what;
        const std::vector<std::string> lines = bridge_test::lines_of(run.err);
        ASSERT_EQ(lines.size(), 1U) << c.what << ": " << run.err;
        EXPECT_EQ(lines[0].rfind(c.line, 0), 0U) << c.what << ": " << lines[0];
    }
}

// gemx processes failing at the same moment each print their own call's
// reason, never another's.
TEST_F(Gemx, FailuresAtTheSameMomentEachPrintTheirOwn) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    constexpr int kCalls = 4;
    std::vector<std::future<RunResult>> calls;
    for (int i = 0; i < kCalls; ++i) {
        calls.push_back(std::async(std::launch::async, [this, i] {
            return gemx({"history", "-bogus" + std::to_string(i), "src/a.c"});
        }));
    }
    for (int i = 0; i < kCalls; ++i) {
        const RunResult run = calls[i].get();
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(bridge_test::lines_of(run.err),
                  std::vector<std::string>{"gemx: history: the arguments were refused: Unrecognized option \"-bogus" +
                                           std::to_string(i) + "\""})
            << run.err;
    }
}

// With no line to find (the log cannot be written: a directory lies at its
// path), gemx's line says where else to look, as it did before the
// service's reasons reached it.
TEST_F(Gemx, WithoutALogLineTheFailureSaysWhereToLook) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    fs::remove(temp_.file("gemx_pkl_service.log"));
    ASSERT_TRUE(fs::create_directory(temp_.file("gemx_pkl_service.log")));
    const RunResult run = gemx({"history", "-bogus", "src/a.c"});
    EXPECT_EQ(run.exit_code, 1);
    const std::vector<std::string> lines = bridge_test::lines_of(run.err);
    ASSERT_EQ(lines.size(), 1U) << run.err;
    EXPECT_EQ(lines[0].rfind("gemx: history failed (1); to see more, set KESTRIN_GEMXBRIDGE_TRACE_DIR", 0), 0U)
        << lines[0];
    fs::remove(temp_.file("gemx_pkl_service.log"));
}

// gemx log before any service has run has nothing to show and says where
// it looked.
TEST_F(Gemx, LogWithoutAnyServiceSaysThereIsNone) {
    RunResult run = gemx({"log"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("there is no service log at " + temp_.file("gemx_pkl_service.log")), std::string::npos)
        << run.err;
    EXPECT_EQ(service_pid(), 0);
}

// status tells whether this user's service runs, and never starts one.
TEST_F(Gemx, StatusTellsWhetherTheServiceRuns) {
    RunResult none = gemx({"status"});
    EXPECT_EQ(none.exit_code, 3);
    EXPECT_NE(none.out.find("not running"), std::string::npos) << none.out;
    EXPECT_EQ(service_pid(), 0) << "status started a service";

    EXPECT_NE(none.out.find("  log: " + temp_.file("gemx_pkl_service.log")), std::string::npos) << none.out;

    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int pid = service_pid();
    RunResult running = gemx({"status"});
    // Windows writes its line ends as "\r\n".
    running.out.erase(std::remove(running.out.begin(), running.out.end(), '\r'), running.out.end());
    EXPECT_EQ(running.exit_code, 0);
    EXPECT_NE(running.out.find("pid " + std::to_string(pid)), std::string::npos) << running.out;
    EXPECT_NE(running.out.find(separator() + std::string("gemx_pkl_service")), std::string::npos) << running.out;
    EXPECT_NE(running.out.find("\n  version: " KESTRIN_VERSION ", the installed program\n"), std::string::npos)
        << running.out;
    EXPECT_TRUE(std::regex_search(running.out, std::regex(R"(\n  started: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n)")))
        << running.out;
    std::smatch helper;
    ASSERT_TRUE(std::regex_search(running.out, helper, std::regex(R"(\n  helper: pid (\d+)\n)"))) << running.out;
    EXPECT_TRUE(bridge_test::process_running(std::stoi(helper[1].str())));
    EXPECT_NE(running.out.find("\n  log: " + temp_.file("gemx_pkl_service.log") + "\n"), std::string::npos)
        << running.out;
}

// A running service whose program file is no longer the one at its path
// (an upgrade put a new file there) is told as an older program handing
// over; the state file it wrote says which file it runs.
TEST_F(Gemx, StatusTellsAnOlderProgramFromTheInstalledOne) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const std::string state_path = temp_.file("gemx_pkl_service.state");
    std::string state = kestrin_test::read_file(state_path);
    const std::size_t at = state.find("program_file ");
    ASSERT_NE(at, std::string::npos) << state;
    state = state.substr(0, at) + "program_file 1 2\n";
    ASSERT_TRUE(kestrin_test::write_file(state_path, state));
    RunResult status = gemx({"status"});
    EXPECT_EQ(status.exit_code, 0);
    // Where the system tells the file a process runs (POSIX), that decides,
    // and a state file that says otherwise is not believed; where it
    // cannot (Windows), the state file's record of it does.
    platform::FileIdentity own;
    const bool system_tells = platform::process_image_identity(platform::current_pid(), &own).ok();
    const std::string standing = system_tells ? "the installed program"
                                              : "an older program, handing over to the installed one";
    EXPECT_NE(status.out.find("  version: " KESTRIN_VERSION ", " + standing), std::string::npos) << status.out;
}

// A pid file naming any other process is no service: status says it does
// not run, and stop signals nothing.
TEST_F(Gemx, PidFileOfAnotherProcessIsNoService) {
    // Another program that stays until its input ends.
    auto other = kestrin_test::start_piped_process(bridge_test::program_path("gemx_helper"));
    ASSERT_NE(other, nullptr);
    ASSERT_TRUE(kestrin_test::write_file(temp_.file(pid_file_name), std::to_string(other->pid())));
    EXPECT_EQ(gemx({"status"}).exit_code, 3);
    RunResult stop = gemx({"stop"});
    EXPECT_EQ(stop.exit_code, 0);
    EXPECT_NE(stop.out.find("not running"), std::string::npos) << stop.out;
    EXPECT_TRUE(kestrin_test::process_running(other->pid())) << "stop ended another program";
}

// stop ends the service the way the termination signal does (its helper
// stopped first), waits until it has gone, and says so; with none running
// it says that and succeeds too.
TEST_F(Gemx, StopEndsTheServiceAndWaitsForIt) {
    TempDir traces("svc");
    kestrin_test::ScopedEnv service_trace("KESTRIN_GEMXAPIS_TRACE_DIR", traces.path().c_str());
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int pid = service_pid();
    ASSERT_TRUE(kestrin_test::process_running(pid));

    RunResult stop = gemx({"stop"});
    EXPECT_EQ(stop.exit_code, 0) << stop.err;
    EXPECT_NE(stop.out.find("stopped"), std::string::npos) << stop.out;
    EXPECT_FALSE(kestrin_test::process_running(pid)) << "stop returned before the service had gone";
    const std::vector<std::string> trace =
        bridge_test::lines_of(kestrin_test::read_file(traces.file("gemxapis_log_" + std::to_string(pid) + ".txt")));
    const std::string cleanup = "gemx_pkl_service::gemx_pkl_svc_win32::cleanup::";
    EXPECT_TRUE(contains(trace, cleanup + "Killing the helper gemx process"));
    EXPECT_TRUE(contains(trace, cleanup + "Killed the helper gemx process"));

    RunResult again = gemx({"stop"});
    EXPECT_EQ(again.exit_code, 0);
    EXPECT_NE(again.out.find("not running"), std::string::npos) << again.out;
    EXPECT_EQ(gemx({"status"}).exit_code, 3);
}

}  // namespace
