// An exec that blocks (the test build's program opens a FIFO nobody writes
// before its exec, as an exec on a file system that does not answer
// hangs): the launch neither blocks its caller past the start's wait nor
// leaves the program behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "process_probe.h"
#include "process_test_util.h"
#include "processes.h"
#include "test_common.h"

namespace {

// True while a process has the FIFO at path open for reading.
bool someone_reads(const std::string &path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return true;
    }
    return errno != ENXIO;
}

TEST(LaunchFaultsPosix, AnExecThatBlocksEndsAtTheDeadlineAndLeavesNothing) {
    kestrin_test::TempDir dir("gate");
    const std::string gate = dir.file("gate");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const kestrin_test::ScopedEnv blocked("KESTRIN_TEST_EXEC_GATE", gate.c_str());
    platform::StartOutcome outcome;
    const platform::Status launched =
        platform::launch_and_await_start(kestrin_test::probe_path(), probe::kChannelWords, 500, &outcome);
    EXPECT_EQ(launched.code(), platform::Errc::timed_out) << launched.message();
    EXPECT_NE(launched.message().find("had not started within 0.5 s"), std::string::npos) << launched.message();
    EXPECT_TRUE(kestrin_test::wait_until([&] { return !someone_reads(gate); }, 30000))
        << "the program whose exec blocked is left running";
}

}  // namespace
