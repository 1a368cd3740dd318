// The rendezvous in a private folder of the test's own: the pid file read
// and written against a table of what can lie at its path, the state file,
// and what stands in a service's way.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "files.h"
#include "processes.h"
#include "service_place.h"
#include "service_records.h"
#include "test_common.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace {

using kestrin_test::TempDir;

class Rendezvous : public ::testing::Test {
protected:
    void SetUp() override {
        place_ = rendezvous::locate_service();
        ASSERT_TRUE(place_.folder_status.ok()) << place_.folder_status.message();
        ASSERT_TRUE(fs::is_directory(place_.folder));
    }
    TempDir tmp_{"rv"};
    kestrin_test::ScopedTempDirEnv env_{tmp_.path()};
    rendezvous::ServicePlace place_;
    std::string users_file_ = tmp_.file("users_file");
};

TEST_F(Rendezvous, NamesLieInThePrivateFolder) {
    EXPECT_EQ(place_.pid_file, place_.folder + kestrin_test::separator() + "gemx_pkl_service.pid");
    EXPECT_EQ(fs::path(rendezvous::launch_lock_path(place_)).parent_path(), fs::path(place_.folder));
    EXPECT_NE(place_.pipe_name.find("gemx_pkl_service_pipe_request"), std::string::npos);
    if (kestrin_test::kPipeIsSocketFile) {
        EXPECT_EQ(fs::path(place_.address).parent_path(), fs::path(place_.folder));
    }
}

// What lies at the pid file's path, what reading it gives, and whether the
// service may put its own file there.
struct PidPathCase {
    const char *name;
    bool (*make)(const std::string &path, const std::string &users_file);  // false: not on this system
    platform::Errc read;
    int pid;  // what a successful read gives
    bool replaceable;
};

void PrintTo(const PidPathCase &c, std::ostream *os) { *os << c.name; }

const PidPathCase kPidPathCases[] = {
    {"nothing", [](const std::string &, const std::string &) { return true; }, platform::Errc::not_found, 0, true},
    {"digits", [](const std::string &p, const std::string &) { return kestrin_test::write_file(p, "812"); },
     platform::Errc::ok, 812, true},
    {"blank_digits_line_end",
     [](const std::string &p, const std::string &) { return kestrin_test::write_file(p, " 812\n"); },
     platform::Errc::ok, 812, true},
    {"no_number", [](const std::string &p, const std::string &) { return kestrin_test::write_file(p, "x812"); },
     platform::Errc::invalid, 0, true},
    {"number_past_the_bound",
     [](const std::string &p, const std::string &) {
         return kestrin_test::write_file(p, std::string(rendezvous::kPidFileReadLimit, ' ') + "812");
     },
     platform::Errc::invalid, 0, true},
    {"link_to_a_file_with_digits",
     [](const std::string &p, const std::string &users) {
         return kestrin_test::write_file(users, "812") && kestrin_test::make_file_link(users, p);
     },
     platform::Errc::not_regular, 0, true},
    {"fifo", [](const std::string &p, const std::string &) { return kestrin_test::make_fifo(p); },
     platform::Errc::not_regular, 0, true},
    {"socket", [](const std::string &p, const std::string &) { return kestrin_test::make_stale_socket(p); },
     platform::Errc::not_regular, 0, true},
    {"directory", [](const std::string &p, const std::string &) { return fs::create_directory(p); },
     platform::Errc::not_regular, 0, false},
};

class RendezvousPidFile : public Rendezvous, public ::testing::WithParamInterface<PidPathCase> {};

TEST_P(RendezvousPidFile, ReadTakesOnlyANumberInARegularFile) {
    if (!GetParam().make(place_.pid_file, users_file_)) GTEST_SKIP() << "not on this system";
    int pid = -1;
    EXPECT_EQ(rendezvous::read_pid_file(place_, &pid).code(), GetParam().read);
    EXPECT_EQ(pid, GetParam().pid);
}

// Replacing puts digits alone in a regular file, never writes through a
// link, never touches a directory, and leaves no temporary file; the path
// then says "not in the way" to a service.
TEST_P(RendezvousPidFile, ReplaceWritesANewFileOfItsOwn) {
    if (!GetParam().make(place_.pid_file, users_file_)) GTEST_SKIP() << "not on this system";
    const std::string users_before = kestrin_test::read_file(users_file_);
    const platform::Status written = rendezvous::replace_pid_file(place_, 4711);
    EXPECT_EQ(written.ok(), GetParam().replaceable) << written.message();
    EXPECT_EQ(rendezvous::check_service_place(place_).ok(), GetParam().replaceable);
    int pid = 0;
    if (GetParam().replaceable) {
        EXPECT_TRUE(rendezvous::read_pid_file(place_, &pid).ok());
        EXPECT_EQ(pid, 4711);
        EXPECT_EQ(kestrin_test::read_file(place_.pid_file), "4711");
    } else {
        EXPECT_TRUE(fs::is_directory(place_.pid_file));
        EXPECT_EQ(rendezvous::check_service_place(place_).code(), platform::Errc::not_regular);
    }
    EXPECT_EQ(kestrin_test::read_file(users_file_), users_before);
    for (const auto &entry : fs::directory_iterator(place_.folder)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << "a temporary pid file remained";
    }
}

// The state file meets the same untrusted path the same way: a link is
// replaced, not written through, a directory is left alone, and what was
// written reads back whole.
TEST_P(RendezvousPidFile, TheStateFileIsReplacedTheSameWay) {
    const std::string path = rendezvous::service_state_path(place_);
    if (!GetParam().make(path, users_file_)) GTEST_SKIP() << "not on this system";
    const std::string users_before = kestrin_test::read_file(users_file_);
    const rendezvous::ServiceState state{4711,
                                         "1.2.3",
                                         "/opt/x/bin/gemx_pkl_service",
                                         "2026-12-13T12:00:00Z",
                                         4712,
                                         platform::FileIdentity{18446744073709551615ULL, 42},
                                         true};
    EXPECT_EQ(rendezvous::replace_state_file(place_, state).ok(), GetParam().replaceable);
    rendezvous::ServiceState read;
    const platform::Status status = rendezvous::read_state_file(place_, &read);
    if (GetParam().replaceable) {
        ASSERT_TRUE(status.ok()) << status.message();
        EXPECT_EQ(read.pid, 4711);
        EXPECT_EQ(read.version, "1.2.3");
        EXPECT_EQ(read.program, "/opt/x/bin/gemx_pkl_service");
        EXPECT_EQ(read.started, "2026-12-13T12:00:00Z");
        EXPECT_EQ(read.helper_pid, 4712);
        EXPECT_TRUE(read.program_file_known);
        EXPECT_TRUE(read.program_file == state.program_file);
    } else {
        EXPECT_EQ(status.code(), platform::Errc::not_regular);
        EXPECT_TRUE(fs::is_directory(path));
    }
    EXPECT_EQ(kestrin_test::read_file(users_file_), users_before);
}

INSTANTIATE_TEST_SUITE_P(
    What, RendezvousPidFile, ::testing::ValuesIn(kPidPathCases),
    [](const ::testing::TestParamInfo<PidPathCase> &info) { return std::string(info.param.name); });

// What a state file holds is read field by field: a line end inside a text
// cannot make a field of its own, unknown keys are skipped, and without a
// process id nothing is believed.
TEST_F(Rendezvous, TheStateFileKeepsOneFieldALine) {
    const rendezvous::ServiceState state{4711, "1.2.3", "/opt/odd\npid 99\nname", "2026-12-13T12:00:00Z", 0, {}, false};
    ASSERT_TRUE(rendezvous::replace_state_file(place_, state).ok());
    rendezvous::ServiceState read;
    ASSERT_TRUE(rendezvous::read_state_file(place_, &read).ok());
    EXPECT_EQ(read.pid, 4711);
    EXPECT_EQ(read.program, "/opt/odd pid 99 name");
    EXPECT_EQ(read.helper_pid, 0);

    const std::string path = rendezvous::service_state_path(place_);
    EXPECT_FALSE(read.program_file_known);

    ASSERT_TRUE(kestrin_test::write_file(path, "colour blue\npid 812\nhelper_pid x\n"));
    ASSERT_TRUE(rendezvous::read_state_file(place_, &read).ok());
    EXPECT_EQ(read.pid, 812);
    EXPECT_EQ(read.helper_pid, 0);
    for (const char *field : {"program_file 1", "program_file 1 2 3", "program_file x 2", "program_file -1 2"}) {
        ASSERT_TRUE(kestrin_test::write_file(path, std::string("pid 812\n") + field + "\n"));
        ASSERT_TRUE(rendezvous::read_state_file(place_, &read).ok());
        EXPECT_FALSE(read.program_file_known) << field;
    }
    for (const char *text : {"", "pid\n", "pid 0\n", "pid -3\nversion 1\n", "version 1.2.3\n"}) {
        ASSERT_TRUE(kestrin_test::write_file(path, text));
        EXPECT_EQ(rendezvous::read_state_file(place_, &read).code(), platform::Errc::invalid) << text;
        EXPECT_EQ(read.pid, 0);
    }
}

// Where pipes are socket files: anything but a socket at the address
// stands in the way and is named; a stale socket does not.
TEST_F(Rendezvous, OnlyASocketOrNothingMayLieAtTheAddress) {
    if (!kestrin_test::kPipeIsSocketFile) GTEST_SKIP() << "named pipes have no file in a folder";
    EXPECT_TRUE(rendezvous::check_service_place(place_).ok());
    ASSERT_TRUE(kestrin_test::make_stale_socket(place_.address));
    EXPECT_TRUE(rendezvous::check_service_place(place_).ok());
    fs::remove(place_.address);
    ASSERT_TRUE(kestrin_test::write_file(place_.address, "mine"));
    const platform::Status status = rendezvous::check_service_place(place_);
    EXPECT_EQ(status.code(), platform::Errc::not_a_socket);
    EXPECT_NE(status.detail().find("a regular file lies at " + place_.address), std::string::npos) << status.message();
    EXPECT_EQ(kestrin_test::read_file(place_.address), "mine");
}

}  // namespace
