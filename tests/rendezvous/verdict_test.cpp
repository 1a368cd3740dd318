// The verdict against a table of what can be known of a process: every
// standing, every case where it cannot tell, and which facts each answer
// needed (a warm call's answer must need no more than the image). Then the
// same rule against real processes and files.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "files.h"
#include "processes.h"
#include "service_place.h"
#include "service_records.h"
#include "service_verdict.h"
#include "test_common.h"
#include "test_process.h"

namespace fs = std::filesystem;

namespace {

using platform::Errc;
using platform::FileTimes;
using platform::ProcessImage;
using rendezvous::Known;
using rendezvous::Standing;

const char kProgram[] = "/opt/a/bin/gemx_pkl_service";
const char kOtherProgram[] = "/opt/b/bin/gemx_pkl_service";
const rendezvous::Installation kSelf{kProgram, "1.2.0"};

// What the table says can be known of one process; each fact is ok unless
// its code says otherwise.
struct Facts {
    Known place = Known::unknown;
    Errc image_code = Errc::ok;
    std::string image = kProgram;
    ProcessImage::File file = ProcessImage::File::at_path;
    Errc start_code = Errc::ok;
    std::string start = kProgram;
    Errc runs_file_code = Errc::not_supported;
    bool runs_file_same = false;
    Errc version_code = Errc::not_found;
    std::string version;
    // The times of each file; a path not here is not found.
    std::map<std::string, FileTimes> times = {{kProgram, {100, 100}}, {kOtherProgram, {100, 100}}};
    Errc own_times_code = Errc::ok;  // another code: this installation's file cannot be looked at
    // The form the comparison keeps from before (fresh: the one resolving
    // gives now); empty: the program cannot be resolved.
    std::string kept_form = kProgram;
    std::string fresh_form = kProgram;
};

// Evidence that answers from Facts and notes what it was asked.
class TableEvidence : public rendezvous::Evidence {
public:
    explicit TableEvidence(Facts facts) : facts_(std::move(facts)) {}

    Known serves_this_place() override {
        asked_.insert("place");
        return facts_.place;
    }
    platform::Status image(ProcessImage *image) override {
        asked_.insert("image");
        if (facts_.image_code != Errc::ok) return platform::Status(facts_.image_code);
        image->path = facts_.image;
        image->file = facts_.file;
        return platform::Status();
    }
    platform::Status start_path(std::string *path) override {
        asked_.insert("start");
        if (facts_.start_code != Errc::ok) return platform::Status(facts_.start_code);
        *path = facts_.start;
        return platform::Status();
    }
    platform::Status runs_file_at(const std::string &, bool *same) override {
        asked_.insert("runs_file");
        if (facts_.runs_file_code != Errc::ok) return platform::Status(facts_.runs_file_code);
        *same = facts_.runs_file_same;
        return platform::Status();
    }
    platform::Status version(std::string *version) override {
        asked_.insert("version");
        if (facts_.version_code != Errc::ok) return platform::Status(facts_.version_code);
        *version = facts_.version;
        return platform::Status();
    }
    platform::Status file_times(const std::string &path, FileTimes *times) override {
        asked_.insert("times");
        if (path == kProgram && facts_.own_times_code != Errc::ok) return platform::Status(facts_.own_times_code);
        const auto found = facts_.times.find(path);
        if (found == facts_.times.end()) return platform::Status(Errc::not_found, 0, path);
        *times = found->second;
        return platform::Status();
    }
    platform::Status comparable(const std::string &, bool fresh, std::string *form) override {
        asked_.insert("comparable");
        *form = fresh ? facts_.fresh_form : facts_.kept_form;
        return form->empty() ? platform::Status(Errc::not_found) : platform::Status();
    }

    const std::set<std::string> &asked() const { return asked_; }

private:
    Facts facts_;
    std::set<std::string> asked_;
};

struct VerdictCase {
    const char *name;
    Facts facts;
    bool tells;  // false: it cannot tell
    Standing standing;
    // When not empty, exactly the facts the answer needed.
    std::set<std::string> asked;
};

void PrintTo(const VerdictCase &c, std::ostream *os) { *os << c.name; }

// Facts changed by fn from the defaults: a process of this installation's
// program, the file at its path, started from it.
template <typename Fn>
Facts with(Fn fn) {
    Facts f;
    fn(f);
    return f;
}

// Another installation's service, started from its program's path.
Facts other(void (*more)(Facts &) = nullptr) {
    Facts f;
    f.image = kOtherProgram;
    f.start = kOtherProgram;
    if (more != nullptr) more(f);
    return f;
}

const VerdictCase kCases[] = {
    // This installation's program.
    {"the_file_at_its_path", Facts{}, true, Standing::current, {"place", "image", "comparable"}},
    {"replaced_at_its_path",
     with([](Facts &f) { f.file = ProcessImage::File::gone_from_path; }),
     true,
     Standing::handing_over,
     {"place", "image", "comparable"}},
    {"renamed_aside",
     with([](Facts &f) { f.image = std::string(kProgram) + ".old"; }),
     true,
     Standing::handing_over,
     {}},
    {"started_through_a_link_since_switched",
     with([](Facts &f) {
         f.image = "/opt/rel1/bin/gemx_pkl_service";
         f.kept_form = f.fresh_form = "/opt/rel2/bin/gemx_pkl_service";
     }),
     true,
     Standing::handing_over,
     {}},
    {"a_link_switched_since_the_form_was_kept",
     with([](Facts &f) {
         f.image = "/opt/rel2/bin/gemx_pkl_service";
         f.kept_form = "/opt/rel1/bin/gemx_pkl_service";
         f.fresh_form = "/opt/rel2/bin/gemx_pkl_service";
     }),
     true,
     Standing::current,
     {}},
    {"program_away_between_two_renames",
     with([](Facts &f) {
         f.image = std::string(kProgram) + ".old";
         f.kept_form = f.fresh_form = "";
         f.times.erase(kProgram);
     }),
     true,
     Standing::handing_over,
     {}},
    // Where the image cannot tell which file (Windows).
    {"file_not_told_on_a_quick_look",
     with([](Facts &f) { f.file = ProcessImage::File::unknown; }),
     true,
     Standing::this_program,
     {"place", "image", "comparable", "runs_file"}},
    {"file_told_by_its_record_same",
     with([](Facts &f) {
         f.file = ProcessImage::File::unknown;
         f.runs_file_code = Errc::ok;
         f.runs_file_same = true;
     }),
     true,
     Standing::current,
     {}},
    {"file_told_by_its_record_older",
     with([](Facts &f) {
         f.file = ProcessImage::File::unknown;
         f.runs_file_code = Errc::ok;
         f.runs_file_same = false;
     }),
     true,
     Standing::handing_over,
     {}},
    // None of ours.
    {"another_place", with([](Facts &f) { f.place = Known::no; }), true, Standing::not_ours, {"place"}},
    {"ended", with([](Facts &f) { f.image_code = Errc::not_found; }), true, Standing::not_ours, {}},
    {"another_users", with([](Facts &f) { f.image_code = Errc::access_denied; }), true, Standing::not_ours, {}},
    {"another_program",
     with([](Facts &f) {
         f.image = "/usr/bin/sleep";
         f.start = "/usr/bin/sleep";
     }),
     true,
     Standing::not_ours,
     {}},
    {"same_folder_other_name",
     with([](Facts &f) {
         f.image = "/opt/a/bin/gemx_helper";
         f.start_code = Errc::not_supported;
     }),
     true,
     Standing::not_ours,
     {}},
    // Another installation's: the version first, then when each program
    // was put in place.
    {"newer_version",
     other([](Facts &f) {
         f.version_code = Errc::ok;
         f.version = "1.3.0";
     }),
     true,
     Standing::outranks_us,
     {"place", "image", "comparable", "start", "version"}},
    {"older_version",
     other([](Facts &f) {
         f.version_code = Errc::ok;
         f.version = "1.1.9";
     }),
     true,
     Standing::outranked,
     {}},
    {"older_version_placed_later",
     other([](Facts &f) {
         f.version_code = Errc::ok;
         f.version = "1.1.9";
         f.times[kOtherProgram] = {900, 900};
     }),
     true,
     Standing::outranked,
     {}},
    {"same_version_born_later",
     other([](Facts &f) {
         f.version_code = Errc::ok;
         f.version = "1.2.0";
         f.times[kOtherProgram] = {200, 50};
     }),
     true,
     Standing::outranks_us,
     {}},
    {"no_record_born_earlier",
     other([](Facts &f) {
         f.times[kOtherProgram] = {50, 900};
     }),
     true,
     Standing::outranked,
     {}},
    {"no_birth_times_written_later",
     other([](Facts &f) {
         f.times[kProgram] = {0, 100};
         f.times[kOtherProgram] = {0, 200};
     }),
     true,
     Standing::outranks_us,
     {}},
    {"one_birth_time_unknown_written_earlier",
     other([](Facts &f) {
         f.times[kProgram] = {0, 100};
         f.times[kOtherProgram] = {900, 50};
     }),
     true,
     Standing::outranked,
     {}},
    {"a_tie_stays_with_the_one_asked_about", other(), true, Standing::outranks_us, {}},
    {"renamed_aside_in_its_own_tree",
     other([](Facts &f) {
         f.image = std::string(kOtherProgram) + ".old";
         f.times[kOtherProgram] = {50, 50};
     }),
     true,
     Standing::outranked,
     {}},
    {"started_through_path",
     other([](Facts &f) {
         f.start_code = Errc::not_supported;
         f.times[kOtherProgram] = {200, 200};
     }),
     true,
     Standing::outranks_us,
     {}},
    // It cannot tell.
    {"its_image_cannot_be_read", with([](Facts &f) { f.image_code = Errc::system; }), false, Standing::not_ours, {}},
    {"own_program_cannot_be_looked_at",
     other([](Facts &f) { f.own_times_code = Errc::access_denied; }),
     false,
     Standing::not_ours,
     {}},
    {"own_program_away", other([](Facts &f) { f.own_times_code = Errc::not_found; }), false, Standing::not_ours, {}},
    {"its_program_away", other([](Facts &f) { f.times.erase(kOtherProgram); }), false, Standing::not_ours, {}},
};

class Verdict : public ::testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, FollowsTheRule) {
    const VerdictCase &c = GetParam();
    TableEvidence evidence(c.facts);
    // A sentinel the verdict must not touch when it cannot tell.
    Standing standing = Standing::outranked;
    const platform::Status verdict = rendezvous::judge(evidence, kSelf, &standing);
    ASSERT_EQ(verdict.ok(), c.tells) << verdict.message();
    if (c.tells) {
        EXPECT_EQ(standing, c.standing);
    } else {
        EXPECT_EQ(standing, Standing::outranked) << "a verdict that cannot tell changed the standing";
        EXPECT_FALSE(verdict.message().empty());
    }
    if (!c.asked.empty()) {
        EXPECT_EQ(evidence.asked(), c.asked);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, Verdict, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VerdictCase> &info) { return info.param.name; });

// Which standings a call may go to, and which run this installation's
// program.
TEST(VerdictStanding, WhatEachMeansToACall) {
    const struct {
        Standing standing;
        bool serves_our_calls;
        bool ours;
    } cases[] = {
        {Standing::current, true, true},      {Standing::handing_over, true, true},
        {Standing::this_program, true, true}, {Standing::outranks_us, true, false},
        {Standing::outranked, false, false},  {Standing::not_ours, false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rendezvous::serves_our_calls(c.standing), c.serves_our_calls) << rendezvous::describe(c.standing);
        EXPECT_EQ(rendezvous::runs_our_program(c.standing), c.ours) << rendezvous::describe(c.standing);
    }
}

TEST(VerdictVersions, ComparePartByPart) {
    const struct {
        const char *a;
        const char *b;
        int order;
    } cases[] = {
        {"1.2.0", "1.2.0", 0},   {"1.10.0", "1.9.0", 1},    {"1.2", "1.2.0", 0},      {"1.2.1", "1.2", 1},
        {"2.0.0", "10.0.0", -1}, {"1.2.0-rc1", "1.2.0", 1}, {"1.2.0a", "1.2.0b", -1}, {"", "0", 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rendezvous::compare_versions(c.a, c.b), c.order) << c.a << " against " << c.b;
        EXPECT_EQ(rendezvous::compare_versions(c.b, c.a), -c.order) << c.b << " against " << c.a;
    }
}

// ---- the rule against real processes and files ----------------------------

class VerdictOnTheSystem : public ::testing::Test {
protected:
    void SetUp() override {
        place_ = rendezvous::locate_service();
        ASSERT_TRUE(place_.folder_status.ok()) << place_.folder_status.message();
    }

    // A copy of the probe program at path, running until the test ends.
    std::unique_ptr<kestrin_test::Process> run_copy(const std::string &path) {
        std::error_code ec;
        fs::create_directories(fs::path(path).parent_path(), ec);
        fs::copy_file(kestrin_test::program_path("platform_probe"), path, fs::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << ec.message();
        const std::string ready = fs::path(path).parent_path().string();
        auto running = kestrin_test::start_process(path, {"term", ready});
        EXPECT_NE(running, nullptr);
        EXPECT_TRUE(kestrin_test::wait_for_file(ready + kestrin_test::separator() + "ready"));
        return running;
    }

    Standing judged(int pid, const rendezvous::Installation &self, rendezvous::ProcessEvidence::Look look) {
        Standing standing = Standing::not_ours;
        const platform::Status verdict = rendezvous::judge_process(pid, place_, self, look, &standing);
        EXPECT_TRUE(verdict.ok()) << verdict.message();
        return standing;
    }

    kestrin_test::TempDir tmp_{"verdict"};
    kestrin_test::ScopedTempDirEnv env_{tmp_.path()};
    rendezvous::ServicePlace place_;
};

// A process of a program, its file then renamed aside and a new one put at
// its path: current, then handing over, on a quick look and a thorough one
// (where the system cannot tell a process's file, a quick look says only
// that it runs this program).
TEST_F(VerdictOnTheSystem, AProgramReplacedByRenameAsideHandsOver) {
    const std::string program = tmp_.file(std::string("a") + kestrin_test::separator() + "prog" + platform::kExeSuffix);
    auto running = run_copy(program);
    ASSERT_NE(running, nullptr);
    const int pid = running->pid();
    const rendezvous::Installation self{program, "1.0.0"};
    platform::FileIdentity running_file;
    const bool image_told = platform::process_image_identity(pid, &running_file).ok();
    EXPECT_EQ(judged(pid, self, rendezvous::ProcessEvidence::Look::quick),
              image_told ? Standing::current : Standing::this_program);

    std::error_code ec;
    fs::rename(program, program + ".old", ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::copy_file(kestrin_test::program_path("platform_probe"), program, ec);
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(judged(pid, self, rendezvous::ProcessEvidence::Look::quick),
              image_told ? Standing::handing_over : Standing::this_program);
    if (image_told) {
        EXPECT_EQ(judged(pid, self, rendezvous::ProcessEvidence::Look::thorough), Standing::handing_over);
    }
    running->kill_hard();
    int status = 0;
    EXPECT_TRUE(running->wait_exit(60000, &status));
}

// Two installations: the one put in place later serves, and neither a
// change of the older program's mode nor a hard link to it makes it the
// later one.
TEST_F(VerdictOnTheSystem, TheLaterPlacedServesAndMetadataDoesNotMoveIt) {
    const std::string older = tmp_.file(std::string("old") + kestrin_test::separator() + "prog" + platform::kExeSuffix);
    auto running_old = run_copy(older);
    ASSERT_NE(running_old, nullptr);
    // The clock that stamps files ticks every few milliseconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string newer = tmp_.file(std::string("new") + kestrin_test::separator() + "prog" + platform::kExeSuffix);
    auto running_new = run_copy(newer);
    ASSERT_NE(running_new, nullptr);
    const rendezvous::Installation old_installation{older, ""};
    const rendezvous::Installation new_installation{newer, ""};
    const auto thorough = rendezvous::ProcessEvidence::Look::thorough;
    EXPECT_EQ(judged(running_new->pid(), old_installation, thorough), Standing::outranks_us);
    EXPECT_EQ(judged(running_old->pid(), new_installation, thorough), Standing::outranked);

    std::error_code ec;
    fs::permissions(older, fs::perms::owner_all | fs::perms::group_read, ec);
    ASSERT_FALSE(ec) << ec.message();
    fs::create_hard_link(older, tmp_.file("hard_link_to_old"), ec);
    if (ec) GTEST_LOG_(INFO) << "no hard link here: " << ec.message();
    EXPECT_EQ(judged(running_new->pid(), old_installation, thorough), Standing::outranks_us);
    EXPECT_EQ(judged(running_old->pid(), new_installation, thorough), Standing::outranked);

    for (auto *running : {running_old.get(), running_new.get()}) {
        running->kill_hard();
        int status = 0;
        EXPECT_TRUE(running->wait_exit(60000, &status));
    }
}

// The test program itself runs no service program, and a process that has
// ended or never was is none of ours; judged against its own program, it
// runs the file at its path.
TEST_F(VerdictOnTheSystem, OtherProgramsAndEndedProcessesAreNoneOfOurs) {
    const auto quick = rendezvous::ProcessEvidence::Look::quick;
    EXPECT_EQ(judged(platform::current_pid(), rendezvous::this_installation(), quick), Standing::not_ours);
    EXPECT_EQ(judged(2147483644, rendezvous::this_installation(), quick), Standing::not_ours);
    EXPECT_EQ(judged(0, rendezvous::this_installation(), quick), Standing::not_ours);
    std::string own;
    ASSERT_TRUE(platform::own_program_path(&own).ok());
    // A process knows its own file, also where the system cannot tell
    // another's.
    EXPECT_EQ(judged(platform::current_pid(), rendezvous::Installation{own, ""}, quick), Standing::current);
}

}  // namespace
