// What only Windows shows of the process layer: the hidden start, what a
// launch hands down while the host's threads launch at once, and the
// termination handler registered with signal() and run when SIGTERM is
// raised.
#include "processes.h"

#include "process_probe.h"
#include "process_test_util.h"
#include "test_common.h"
#include "test_process.h"

#include <windows.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

using kestrin_test::LaunchedProbe;
using kestrin_test::TempDir;

TEST(LaunchHiddenWin32, ProgramIsAskedToStayHiddenWithoutAConsoleWindow) {
    LaunchedProbe probe(kestrin_test::probe_path(), false);
    ASSERT_TRUE(probe.launched());
    ASSERT_TRUE(probe.wait_for_report());
    const auto &facts = probe.facts();
    EXPECT_EQ(facts.at("use_show_window"), "1");
    EXPECT_EQ(facts.at("show_window"), "0");  // SW_HIDE
    EXPECT_EQ(facts.at("console_window"), "0");
}

// A host with an inheritable handle of its own, two of its threads
// launching at the same moment, round after round: every program says it
// is ready, and none holds the host's handle (each inherits its own
// launch's channel and the null device alone, whatever the other launch
// made inheritable meanwhile).
TEST(LaunchAndAwaitStartWin32, ConcurrentLaunchesHandDownNothingOfTheHost) {
    TempDir dir("inherit");
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    HANDLE host = CreateFileA(dir.file("host_handle_file").c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(host, INVALID_HANDLE_VALUE);
    const std::string value = std::to_string(reinterpret_cast<std::uintptr_t>(host));
    const kestrin_test::ScopedEnv report_dir("KESTRIN_PROBE_REPORT_DIR", dir.path().c_str());
    const kestrin_test::ScopedEnv start("KESTRIN_PROBE_START", "ready");
    const kestrin_test::ScopedEnv held("KESTRIN_PROBE_HELD_HANDLE", value.c_str());
    const kestrin_test::ScopedEnv name("KESTRIN_PROBE_HELD_NAME", "host_handle_file");
    {
        // The probe sees a handle handed down to it: one started with every
        // inheritable handle of the host holds this one.
        auto handed_all = kestrin_test::start_piped_process(kestrin_test::probe_path());
        ASSERT_NE(handed_all, nullptr);
        const std::string report = dir.file(std::to_string(handed_all->pid()));
        ASSERT_TRUE(kestrin_test::wait_for_file(report));
        EXPECT_EQ(kestrin_test::parse_facts(kestrin_test::read_file(report))["holds_starters_handle"], "1");
        int status = 0;
        EXPECT_TRUE(handed_all->wait_exit(60000, &status));
    }
    for (int round = 0; round < 5; ++round) {
        platform::StartOutcome outcomes[2];
        platform::Status launched[2];
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i) {
            threads.emplace_back([&, i] {
                launched[i] = platform::launch_and_await_start(kestrin_test::probe_path(), probe::kChannelWords, 60000,
                                                               &outcomes[i]);
            });
        }
        for (std::thread &t : threads) t.join();
        for (int i = 0; i < 2; ++i) {
            ASSERT_TRUE(launched[i].ok()) << launched[i].message();
            EXPECT_EQ(outcomes[i].kind, platform::StartOutcome::Kind::ready) << "round " << round;
            const std::string report = dir.file(std::to_string(outcomes[i].pid));
            ASSERT_TRUE(kestrin_test::wait_for_file(report));
            EXPECT_EQ(kestrin_test::parse_facts(kestrin_test::read_file(report))["holds_starters_handle"], "0")
                << "round " << round;
        }
    }
    CloseHandle(host);
}

TEST(TerminationHandler, RaisedSigtermRunsTheHandlerAndEndsWithItsStatus) {
    TempDir dir("term");
    auto run = kestrin_test::run_program(kestrin_test::probe_path(), {"raise", dir.path()});
    ASSERT_TRUE(run.started);
    EXPECT_EQ(run.exit_code, 15);
    auto marker = kestrin_test::parse_facts(kestrin_test::read_file(dir.file("marker")));
    EXPECT_EQ(marker["signal"], "15");
    EXPECT_EQ(marker["ticking"], "1");
}

}  // namespace
