// gemx doctor end to end, in a product tree of the test's own: a healthy
// installation holds every check and changes nothing on disk; each broken
// state fails the check that names it, with what to do, and the command
// exits with 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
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

const bool kPosix = kestrin_test::separator() == '/';

// What lies below a folder: each path with its kind, size and last write.
std::map<std::string, std::string> listing(const std::string &root) {
    std::map<std::string, std::string> found;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        std::string facts = std::to_string(static_cast<int>(st.type()));
        if (st.type() == fs::file_type::regular) {
            facts += " " + std::to_string(it->file_size(ec)) + " " +
                     std::to_string(it->last_write_time(ec).time_since_epoch().count());
        }
        found[it->path().string()] = facts;
    }
    return found;
}

// The lines of a program's output, without their line ends.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : text) {
        if (c != '\n') {
            line += c;
            continue;
        }
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        line.clear();
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

class Doctor : public service_test::GemxTree {
public:
    // Runs the tree's gemx (for the table of broken states below).
    RunResult run_gemx(const std::vector<std::string> &args) { return gemx(args); }

protected:
    // The line of the named check in doctor's output, "" when there is none.
    static std::string line_of(const RunResult &run, const std::string &check) {
        for (const std::string &line : lines_of(run.out)) {
            if (line.find("  " + check + ": ") != std::string::npos &&
                (line.rfind("  ok ", 0) == 0 || line.rfind("  FAIL ", 0) == 0)) {
                return line;
            }
        }
        return std::string();
    }
};

// A healthy installation: every check holds, before and after a service
// runs, and the doctor leaves the tree and the private folder as they were.
TEST_F(Doctor, AHealthyInstallationHoldsAndNothingChanges) {
    RunResult first = gemx({"doctor"});
    EXPECT_EQ(first.exit_code, 0) << first.out << first.err;
    EXPECT_NE(line_of(first, "service").find("ok    service: not running"), std::string::npos) << first.out;

    ASSERT_EQ(gemx({"noop"}).exit_code, 0);
    const auto tree_before = listing(tree_.root());
    const auto folder_before = listing(env_.user_tmpdir());
    RunResult run = gemx({"doctor"});
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    for (const char *check : {"programs", "libraries", "private folder", "paths", "service", "helper", "last start",
                              "helper start limit", "log"}) {
        EXPECT_EQ(line_of(run, check).rfind("  ok ", 0), 0U) << check << "\n" << run.out;
    }
    EXPECT_NE(line_of(run, "service").find("pid " + std::to_string(pid_in_file()) + " "), std::string::npos) << run.out;
    EXPECT_NE(line_of(run, "service").find("the installed program"), std::string::npos) << run.out;
    EXPECT_EQ(listing(tree_.root()), tree_before);
    EXPECT_EQ(listing(env_.user_tmpdir()), folder_before);
}

// A broken state, what makes it, and the check that must name it.
struct Broken {
    const char *name;
    bool posix_only;
    void (*make)(Doctor &test, const std::string &root, const service_test::ServiceEnvironment &env);
    const char *check;
    std::string words;  // what its line holds
};

void PrintTo(const Broken &b, std::ostream *os) { *os << b.name; }

class DoctorBroken : public Doctor, public ::testing::WithParamInterface<Broken> {};

std::string file_of(const std::string &root, const std::string &relative) {
    return root + kestrin_test::separator() + relative;
}

// The tree's own file is a link to the build's: it is moved aside, never
// written, so that no other test's tree changes.
void move_aside(const std::string &path) {
    std::error_code ec;
    fs::rename(path, path + ".aside", ec);
    ASSERT_FALSE(ec) << ec.message();
}

const Broken kBroken[] = {
    {"library_missing", false,
     [](Doctor &, const std::string &root, const service_test::ServiceEnvironment &) {
         move_aside(file_of(root, kPosix ? "lib/libgemxapis.so" : "bin\\libgemxapis.dll"));
     },
     "libraries", "missing"},
    {"program_damaged", false,
     [](Doctor &, const std::string &root, const service_test::ServiceEnvironment &) {
         const std::string program =
             file_of(root, std::string("bin") + kestrin_test::separator() + "gemx_pkl_service" + platform::kExeSuffix);
         const std::string whole = kestrin_test::read_file(program);
         move_aside(program);
         ASSERT_TRUE(kestrin_test::write_file(program, whole.substr(0, 1000)));
         fs::permissions(program, fs::perms::owner_all);
     },
     "programs", "damaged"},
    {"directory_at_the_pid_file", false,
     [](Doctor &, const std::string &, const service_test::ServiceEnvironment &env) {
         ASSERT_TRUE(fs::create_directory(env.pid_file()));
     },
     "paths", "a directory lies at"},
    {"file_at_the_pipe", true,
     [](Doctor &, const std::string &, const service_test::ServiceEnvironment &env) {
         ASSERT_TRUE(kestrin_test::write_file(env.socket_file(), "mine"));
     },
     "paths", "a regular file lies at"},
    {"folder_not_private", true,
     [](Doctor &, const std::string &, const service_test::ServiceEnvironment &env) {
         fs::permissions(env.user_tmpdir(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
     },
     "private folder", "cannot be used"},
    {"log_cannot_rotate", false,
     [](Doctor &, const std::string &, const service_test::ServiceEnvironment &env) {
         ASSERT_TRUE(fs::create_directory(env.user_tmpdir() + kestrin_test::separator() + "gemx_pkl_service.log.1"));
     },
     "log", "cannot rotate"},
    {"a_failed_start", false,
     [](Doctor &test, const std::string &root, const service_test::ServiceEnvironment &) {
         move_aside(
             file_of(root, std::string("bin") + kestrin_test::separator() + "gemx_helper" + platform::kExeSuffix));
         EXPECT_EQ(test.run_gemx({"noop"}).exit_code, 1);
     },
     "last start", "failed: the service could not start: the helper process did not start"},
};

TEST_P(DoctorBroken, FailsTheCheckThatNamesIt) {
    const Broken &broken = GetParam();
    if (broken.posix_only && !kPosix) GTEST_SKIP() << "a POSIX state";
    (void)env_.user_tmpdir();
    broken.make(*this, tree_.root(), env_);
    const RunResult run = gemx({"doctor"});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::string line = line_of(run, broken.check);
    EXPECT_EQ(line.rfind("  FAIL ", 0), 0U) << broken.check << "\n" << run.out;
    EXPECT_NE(line.find(broken.words), std::string::npos) << line;
    EXPECT_NE(run.out.find("        to mend: "), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(" checks fail"), std::string::npos) << run.out;
}

INSTANTIATE_TEST_SUITE_P(States, DoctorBroken, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<Broken> &info) { return std::string(info.param.name); });

// A temporary directory too deep for a socket's path fails every call: the
// paths check names it and what to do.
TEST_F(Doctor, ATemporaryDirectoryTooDeepForThePipeIsNamed) {
    if (!kestrin_test::kPipeIsSocketFile) GTEST_SKIP() << "the pipe name does not depend on the temporary directory";
    kestrin_test::TempDir base("deep");
    const std::string deep = base.path() + kestrin_test::separator() + std::string(110, 'd');
    fs::create_directories(deep);
    kestrin_test::ScopedTempDirEnv deep_env(deep);
    const RunResult run = gemx({"doctor"});
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    const std::string line = line_of(run, "paths");
    EXPECT_EQ(line.rfind("  FAIL ", 0), 0U) << run.out;
    EXPECT_NE(line.find("pipe: path too long"), std::string::npos) << line;
    EXPECT_NE(run.out.find("to mend: point TMPDIR at a folder with a shorter path"), std::string::npos) << run.out;
}

// Another installation's service serves this place: its line names it and
// says how to have this installation's own serve instead.
TEST_F(Doctor, AnotherInstallationsServiceIsNamed) {
    service_test::ProductTree other(true, true);
    ASSERT_EQ(kestrin_test::run_program(other.client_program(), {"noop"}, work_.path(), 180000).exit_code, 0);
    const RunResult run = gemx({"doctor"});
    EXPECT_EQ(run.exit_code, 1) << run.out;
    const std::string line = line_of(run, "service");
    EXPECT_EQ(line.rfind("  FAIL ", 0), 0U) << run.out;
    EXPECT_NE(line.find("another installation's program"), std::string::npos) << line;
    EXPECT_EQ(kestrin_test::run_program(other.client_program(), {"stop"}, work_.path(), 180000).exit_code, 0);
    for (int pid : kestrin_test::processes_running_from(other.root())) kestrin_test::stop_process(pid);
}

}  // namespace
