// What only POSIX can do to a service's start: the temporary folder full,
// or read-only, on a tmpfs of the test's own. The call fails at once with
// the service's reason (it cannot write its pid file, or make its socket,
// and the system's words say why), and succeeds once the folder has room
// again or can be written again.
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "start_failure.h"
#include "test_common.h"
#include "unique_fd.h"

namespace {

using service_test::StartFailure;

// A tmpfs mounted at a folder for the life of the object.
class ScopedTmpfs {
public:
    ScopedTmpfs(std::string dir, const char *options) : dir_(std::move(dir)) {
        if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options) == 0) {
            mounted_ = true;
        } else {
            error_ = std::strerror(errno);
        }
    }
    ~ScopedTmpfs() {
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    ScopedTmpfs(const ScopedTmpfs &) = delete;
    ScopedTmpfs &operator=(const ScopedTmpfs &) = delete;

    bool mounted() const { return mounted_; }
    const std::string &error() const { return error_; }

    bool remount(bool read_only) {
        const unsigned long flags = MS_REMOUNT | (read_only ? MS_RDONLY : 0);
        return ::mount(nullptr, dir_.c_str(), nullptr, flags, nullptr) == 0;
    }

private:
    std::string dir_;
    bool mounted_ = false;
    std::string error_;
};

// Writes a file at path until the file system has no room left.
bool fill(const std::string &path) {
    platform::unique_fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!fd) return false;
    const std::vector<char> block(4096, 'x');
    for (;;) {
        const ssize_t n = ::write(fd.get(), block.data(), block.size());
        if (n < 0) return errno == ENOSPC;
    }
}

// The private folder is a tmpfs of its own, mounted where the folder lies
// (owner-only, as the folder must be): the test's own temporary files stay
// outside it.
class StartFailureOfFolder : public StartFailure {
protected:
    void SetUp() override {
        StartFailure::SetUp();
        if (::geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
        folder_ = env_.user_tmpdir();  // made now
    }

    // Stops the service a mended call started, before its folder goes.
    void stop_service() { EXPECT_EQ(gemx({"stop"}).exit_code, 0); }

    // gemx doctor fails the private folder's check, saying what words
    // says. (No record of the failed start could be written there.)
    void expect_doctor_names(const std::string &words) {
        const kestrin_test::RunResult run = gemx({"doctor"});
        EXPECT_EQ(run.exit_code, 1) << run.out;
        EXPECT_NE(run.out.find("  FAIL  private folder: " + folder_ + ": " + words), std::string::npos) << run.out;
    }

    // True when the trace log of a service that ran holds line.
    bool any_service_traced(const std::string &line) {
        for (const auto &entry : std::filesystem::directory_iterator(env_.trace_dir())) {
            for (const std::string &traced : service_test::read_lines(entry.path().string())) {
                if (traced == line) return true;
            }
        }
        return false;
    }

    std::string folder_;
};

TEST_F(StartFailureOfFolder, FullTemporaryFolder) {
    ScopedTmpfs tmpfs(folder_, "size=64k,mode=0700");
    if (!tmpfs.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << tmpfs.error();
    const std::string filler = folder_ + "/filler";
    ASSERT_TRUE(fill(filler));
    expect_fails_at_once_with({"cannot write the pid file in " + folder_ + ": No space left on device"});
    // The service traced it as the pid file's failure, after it had made
    // its pipe and started its helper, which it stopped again.
    EXPECT_TRUE(any_service_traced("gemx_pkl_service::gemx_pkl_svc_win32::main::create of lock file failed"));
    EXPECT_TRUE(any_service_traced("gemx_pkl_service::gemx_pkl_svc_win32::main::Killed the helper gemx process"));
    expect_doctor_names("full");
    ASSERT_EQ(::unlink(filler.c_str()), 0);
    expect_mended();
    stop_service();
}

TEST_F(StartFailureOfFolder, ReadOnlyTemporaryFolder) {
    ScopedTmpfs tmpfs(folder_, "size=1m,mode=0700");
    if (!tmpfs.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here: " << tmpfs.error();
    ASSERT_TRUE(tmpfs.remount(true));
    // The service cannot make its socket there, the first thing it writes.
    std::string line;
    expect_fails_at_once_with({"(Read-only file system)"}, &line);
    EXPECT_NE(line.find("the service could not start: the pipe cannot be made: "), std::string::npos) << line;
    expect_doctor_names("on a read-only file system");
    ASSERT_TRUE(tmpfs.remount(false));
    expect_mended();
    stop_service();
}

}  // namespace
