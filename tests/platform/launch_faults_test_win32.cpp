// An inherit list the system cannot make (the test build's fault): the
// launch fails with the reason, and never falls back to a launch that
// hands the program every inheritable handle of its caller.
#include <gtest/gtest.h>

#include <string>

#include "process_probe.h"
#include "process_test_util.h"
#include "processes.h"
#include "test_common.h"

namespace {

TEST(LaunchFaultsWin32, AnInheritListThatCannotBeMadeFailsTheLaunch) {
    const kestrin_test::ScopedEnv failing("KESTRIN_TEST_FAIL_INHERIT_LIST", "1");
    platform::StartOutcome outcome;
    const platform::Status awaited =
        platform::launch_and_await_start(kestrin_test::probe_path(), probe::kChannelWords, 60000, &outcome);
    EXPECT_FALSE(awaited.ok());
    EXPECT_NE(awaited.message().find("the list of handles the program may inherit cannot be made"), std::string::npos)
        << awaited.message();
    EXPECT_EQ(outcome.pid, 0) << "a program was started";
    const platform::Status hidden = platform::launch_hidden(kestrin_test::probe_path());
    EXPECT_FALSE(hidden.ok());
    EXPECT_NE(hidden.message().find("the list of handles the program may inherit cannot be made"), std::string::npos)
        << hidden.message();
}

}  // namespace
