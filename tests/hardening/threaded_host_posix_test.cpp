// What only POSIX shows of the service's directory: a cold call made from
// a file system of its own, which can then be unmounted while the service
// runs, because the service does not keep its starter's directory in use.
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "gemx_tree.h"
#include "test_common.h"
#include "test_process.h"

namespace {

class StarterDirectory : public service_test::GemxTree {};

TEST_F(StarterDirectory, AFileSystemTheFirstCallCameFromCanBeUnmounted) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    kestrin_test::TempDir mount_point("mnt");
    if (::mount("tmpfs", mount_point.path().c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "a tmpfs cannot be mounted here: " << std::strerror(errno);
    }
    const kestrin_test::RunResult run =
        kestrin_test::run_program(tree_.client_program(), {"noop"}, mount_point.path(), 180000);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const int service = pid_in_file();
    ASSERT_GT(service, 0);
    const int unmounted = ::umount2(mount_point.path().c_str(), 0);
    const int why = errno;
    if (unmounted != 0) ::umount2(mount_point.path().c_str(), MNT_DETACH);
    EXPECT_EQ(unmounted, 0) << "the file system is still in use: " << std::strerror(why);
    EXPECT_TRUE(kestrin_test::process_running(service));
    EXPECT_EQ(gemx({"noop"}).exit_code, 0);
}

}  // namespace
