// Whatever lies at the paths of the service's pid file and socket, end to
// end with the gemx client in a product tree of the test's own: a call
// answers right or fails at once saying what is in the way and where, no
// file of the user's is ever written or removed, and where the service can
// mend the path it does, leaving one service named by a regular pid file.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "files.h"
#include "gemx_tree.h"
#include "service_runner.h"
#include "test_common.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace {

using kestrin_test::RunResult;

// Calls that must fail at once are given this long before they count as
// hung (the bridge's own schedule would take minutes).
constexpr int kAtOnceGuardMs = 60000;

const char kUsersText[] = "the user's own words\n";

// Something a test puts at a path.
struct Occupant {
    const char *name;
    // Makes it at path; users_file is a file of the user's a link may lead
    // to. False where the system cannot have it.
    bool (*make)(const std::string &path, const std::string &users_file);
    platform::FileKind kind;
    // Whether the service may put its own file in its place: true for what
    // a pid file's path may hold and a service replaces; a directory, and
    // anything at the socket's path, may be the user's and stays.
    bool replaceable_at_pid_file;
};

void PrintTo(const Occupant &o, std::ostream *os) { *os << o.name; }

bool make_directory_with_a_file(const std::string &path, const std::string &) {
    return fs::create_directory(path) && kestrin_test::write_file(path + kestrin_test::separator() + "f", kUsersText);
}

// What may lie at either path. At the socket's path, each of them stands
// in the way for good.
const Occupant kOccupants[] = {
    {"regular_file", [](const std::string &p, const std::string &) { return kestrin_test::write_file(p, kUsersText); },
     platform::FileKind::regular, true},
    {"directory_with_a_file", make_directory_with_a_file, platform::FileKind::directory, false},
    {"fifo", [](const std::string &p, const std::string &) { return kestrin_test::make_fifo(p); },
     platform::FileKind::other, true},
    {"link_to_a_users_file",
     [](const std::string &p, const std::string &users) { return kestrin_test::make_file_link(users, p); },
     platform::FileKind::link, true},
};

// What may lie at the pid file's path besides: a socket, as a killed
// server of a fresh pipe may have left at any path of the folder.
std::vector<Occupant> pid_file_occupants() {
    std::vector<Occupant> all(std::begin(kOccupants), std::end(kOccupants));
    all.push_back(
        {"socket", [](const std::string &p, const std::string &) { return kestrin_test::make_stale_socket(p); },
         platform::FileKind::socket, true});
    return all;
}

class UntrustedPath : public service_test::GemxTree, public ::testing::WithParamInterface<Occupant> {
protected:
    void SetUp() override { ASSERT_TRUE(kestrin_test::write_file(users_file_, kUsersText)); }

    // Puts the occupant at path in place of what lies there; false where
    // the system cannot have it. A running service may make its own file
    // again between the removal and the making: tried a few times.
    bool occupy(const std::string &path) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            std::error_code ec;
            fs::remove(path, ec);
            if (GetParam().make(path, users_file_)) return true;
            if (fs::exists(fs::symlink_status(path, ec))) continue;
            return false;
        }
        return false;
    }

    // What lies at path is the occupant, untouched; the user's file too.
    void expect_untouched(const std::string &path) {
        platform::FileKind kind = platform::FileKind::none;
        EXPECT_TRUE(platform::file_kind(path, &kind).ok());
        EXPECT_EQ(kind, GetParam().kind);
        if (kind == platform::FileKind::regular) {
            EXPECT_EQ(kestrin_test::read_file(path), kUsersText);
        }
        if (kind == platform::FileKind::directory) {
            EXPECT_EQ(kestrin_test::read_file(path + kestrin_test::separator() + "f"), kUsersText);
        }
        EXPECT_EQ(kestrin_test::read_file(users_file_), kUsersText);
    }

    // A call that fails at once with 1, its stderr saying what lies where.
    void expect_fails_at_once_naming(const std::string &path) {
        const RunResult run = gemx({"noop"}, std::string(), kAtOnceGuardMs);
        ASSERT_TRUE(run.finished) << "the call did not end";
        EXPECT_EQ(run.exit_code, 1) << run.err;
        EXPECT_NE(run.err.find(std::string(platform::describe(GetParam().kind)) + " lies at " + path),
                  std::string::npos)
            << run.err;
    }

    // True when the pid file is a regular file naming a running service.
    bool pid_file_names_the_service() {
        platform::FileKind kind = platform::FileKind::none;
        if (!platform::file_kind(env_.pid_file(), &kind).ok() || kind != platform::FileKind::regular) return false;
        const std::vector<int> running = services();
        return running.size() == 1 && running[0] == pid_in_file();
    }

    std::string users_file_ = work_.file("users_file");
};

using PidFilePath = UntrustedPath;
using SocketPath = UntrustedPath;

// ---- the pid file's path ---------------------------------------------------------

// No service runs: the call starts one, which puts its own pid file in
// place; or, with a directory there, the call fails at once and starts
// nothing.
TEST_P(PidFilePath, FirstCallStartsAServiceOrSaysWhatIsInTheWay) {
    if (!occupy(env_.pid_file())) GTEST_SKIP() << "this system cannot have " << GetParam().name;
    if (!GetParam().replaceable_at_pid_file) {
        expect_fails_at_once_naming(env_.pid_file());
        EXPECT_TRUE(services().empty());
        expect_untouched(env_.pid_file());
        return;
    }
    const RunResult run = gemx({"noop"}, std::string(), kAtOnceGuardMs);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_TRUE(kestrin_test::wait_until([&] { return pid_file_names_the_service(); }, 30000));
    EXPECT_EQ(kestrin_test::read_file(users_file_), kUsersText);
}

// Put under a running service: its watch replaces it within a second, and
// calls go on to that service; a directory stays, and calls go on to that
// service all the same (the live pipe is the truth, the pid file a hint),
// without a launch, while its log says the pid file cannot be written.
TEST_P(PidFilePath, UnderARunningServiceIsReplacedOrReported) {
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int service = pid_in_file();
    ASSERT_GT(service, 0);
    if (!occupy(env_.pid_file())) GTEST_SKIP() << "this system cannot have " << GetParam().name;
    if (!GetParam().replaceable_at_pid_file) {
        for (int i = 0; i < 3; ++i) {
            const RunResult run = gemx({"noop"}, std::string(), kAtOnceGuardMs);
            ASSERT_TRUE(run.finished) << "the call did not end";
            EXPECT_EQ(run.exit_code, 0) << run.err;
        }
        EXPECT_EQ(services(), std::vector<int>{service});
        EXPECT_EQ(services_started(), 1u);
        EXPECT_TRUE(service_log_has("pid file cannot be written"));
        expect_untouched(env_.pid_file());
        return;
    }
    EXPECT_TRUE(kestrin_test::wait_until([&] { return pid_file_names_the_service(); }, 30000));
    EXPECT_EQ(pid_in_file(), service);
    const RunResult run = gemx({"noop"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(services_started(), 1u);
    EXPECT_EQ(kestrin_test::read_file(users_file_), kUsersText);
}

INSTANTIATE_TEST_SUITE_P(What, PidFilePath, ::testing::ValuesIn(pid_file_occupants()),
                         [](const ::testing::TestParamInfo<Occupant> &info) { return std::string(info.param.name); });

// ---- the socket's path (where pipes are socket files) -------------------------------

// No service runs: the call fails at once and starts nothing.
TEST_P(SocketPath, FirstCallFailsAtOnceSayingWhatIsInTheWay) {
    if (!kestrin_test::kPipeIsSocketFile) GTEST_SKIP() << "named pipes have no file in a folder";
    if (!occupy(env_.socket_file())) GTEST_SKIP() << "this system cannot have " << GetParam().name;
    expect_fails_at_once_naming(env_.socket_file());
    EXPECT_TRUE(services().empty());
    expect_untouched(env_.socket_file());
}

// Put in place of a running service's socket: nobody can reach that
// service any more, so it ends by itself, saying why, and leaves the file
// alone; the next call fails at once.
TEST_P(SocketPath, UnderARunningServiceEndsItAndIsLeftAlone) {
    if (!kestrin_test::kPipeIsSocketFile) GTEST_SKIP() << "named pipes have no file in a folder";
    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const int service = pid_in_file();
    ASSERT_GT(service, 0);
    if (!occupy(env_.socket_file())) GTEST_SKIP() << "this system cannot have " << GetParam().name;
    EXPECT_TRUE(kestrin_test::wait_until([&] { return !kestrin_test::process_running(service); }, 30000));
    bool said_why = false;
    for (const std::string &line : service_trace(service)) {
        if (line.find(" lies at " + env_.socket_file()) != std::string::npos &&
            line.find("; ending") != std::string::npos) {
            said_why = true;
        }
    }
    EXPECT_TRUE(said_why) << "the service's trace does not say why it ended";
    expect_untouched(env_.socket_file());
    expect_fails_at_once_naming(env_.socket_file());
    EXPECT_TRUE(services().empty());
}

INSTANTIATE_TEST_SUITE_P(What, SocketPath, ::testing::ValuesIn(kOccupants),
                         [](const ::testing::TestParamInfo<Occupant> &info) { return std::string(info.param.name); });

}  // namespace
