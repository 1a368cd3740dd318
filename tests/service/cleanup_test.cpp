// The termination path and the pid file over the recording operations API:
// cleanup stops the helper only when there is one and always ends the
// process with the signal number; write_pid_file writes the process id
// alone and reports a pid file that cannot be opened.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fake_gemxapis.h"
#include "helper_process.h"
#include "listener.h"
#include "processes.h"
#include "service_place.h"
#include "service_state.h"
#include "service_test_os.h"
#include "service_test_util.h"
#include "veyraks.h"

namespace {

using service_test::svc_line;

// cleanup ends the process, so it runs in a child; the fake echoes what it
// sees to standard error, where the death test reads it.
class CleanupDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        fake_gemxapis::reset();
    }
    void TearDown() override { helper_handle.store(0); }
};

TEST_F(CleanupDeathTest, WithoutAHelperItOnlyEnds) {
    EXPECT_EXIT(
        {
            helper_handle.store(0);
            fake_gemxapis::echo_to_stderr(true);
            cleanup(15);
        },
        ::testing::ExitedWithCode(15), "^" + svc_line("cleanup", "Entering") + ";$");
}

TEST_F(CleanupDeathTest, StopsTheHelperAndClosesTheTrace) {
    EXPECT_EXIT(
        {
            helper_handle.store(5);
            fake_gemxapis::echo_to_stderr(true);
            cleanup(15);
        },
        ::testing::ExitedWithCode(15),
        "^" + svc_line("cleanup", "Entering") + ";" + svc_line("cleanup", "Killing the helper gemx process") +
            ";uninitialize 5;" + svc_line("cleanup", "Killed the helper gemx process") + ";close_file;$");
}

TEST_F(CleanupDeathTest, ExitStatusIsTheSignalNumber) { EXPECT_EXIT(cleanup(2), ::testing::ExitedWithCode(2), ""); }

// The termination handler's thread and the listener giving way may both
// shut the helper down at the same moment, while the helper takes its time
// to end: it is shut down once, and the thread that came second returns
// only once the first is done.
TEST(StopHelper, OnceWhicheverThreadAsksFirst) {
    fake_gemxapis::reset();
    fake_gemxapis::set_uninitialize_ms(200);
    helper_handle.store(5);
    bool stopped[2] = {false, false};
    std::vector<std::thread> threads;
    for (bool &s : stopped) {
        threads.emplace_back([&s] {
            GEMXAPIS_Tracer tracer("gemx_pkl_service", "gemx_pkl_svc_win32", "cleanup");
            s = stop_helper(tracer);
            // Whichever returns, the helper has been shut down by now.
            EXPECT_FALSE(fake_gemxapis::calls().empty());
        });
    }
    for (std::thread &t : threads) t.join();
    EXPECT_NE(stopped[0], stopped[1]) << "exactly one thread shuts the helper down";
    const std::vector<fake_gemxapis::Call> calls = fake_gemxapis::calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].name, "uninitialize");
    EXPECT_EQ(calls[0].handle, 5);
    EXPECT_EQ(helper_handle.load(), 0);
    fake_gemxapis::reset();
}

class PidFileTest : public ::testing::Test {
protected:
    void SetUp() override { fake_gemxapis::reset(); }

    static std::string pid_file() {
        char dir[1024] = {0};
        fileutl_get_tmpdir(0, dir, 1023, 0);
        return service_test::join(dir, pid_file_name);
    }

    kestrin_test::TempDir tmp_{"pid"};
};

TEST_F(PidFileTest, HoldsTheProcessIdAloneOverAnOldFile) {
    service_test::ScopedTempDirEnv env(tmp_.path());
    ASSERT_TRUE(kestrin_test::write_file(pid_file(), "1234567890123 and more"));
    ASSERT_TRUE(write_pid_file(rendezvous::locate_service(), platform::current_pid()).ok());
    EXPECT_EQ(kestrin_test::read_file(pid_file()), std::to_string(platform::current_pid()));
    EXPECT_TRUE(fake_gemxapis::trace().empty());
}

TEST_F(PidFileTest, FailsWhenItCannotBeOpened) {
    service_test::ScopedTempDirEnv env(service_test::join(tmp_.path(), "missing"));
    const platform::Status written = write_pid_file(rendezvous::locate_service(), platform::current_pid());
    EXPECT_FALSE(written.ok());
    // The reason names the folder and the system's words, as a user is
    // shown them when a start fails.
    EXPECT_EQ(written.detail().rfind("cannot write the pid file in " + rendezvous::locate_service().folder + ": ", 0),
              0U)
        << written.detail();
    EXPECT_TRUE(fake_gemxapis::trace().empty());
}

}  // namespace
