// The real service program when its helper process is killed from outside:
// the operations API reaps the helper at once (the service keeps no zombie)
// and starts a new one for the next request under the helper handle the
// service already holds, so the next requests succeed and reach the new
// helper's journal, and the service's trace tells the end and the start.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gemxapis_process_end.h"
#include "service_runner.h"
#include "service_test_util.h"
#include "test_common.h"
#include "test_process.h"

namespace {

namespace fs = std::filesystem;
using service_test::join;
using service_test::read_lines;
using service_test::request;
using service_test::response;

// A generous limit that only keeps a broken run from hanging; Wine starts
// processes slowly.
constexpr int kStartMs = 90000;

// The operations API's trace line for a message of its function.
std::string library_line(const std::string &function, const std::string &message) {
    return "libgemxapis::api_core::" + function + "::" + message;
}

// Polls pred until it holds; false after a bound that only guards hangs.
template <typename Pred>
bool eventually(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(ServiceHelperRestart, AKilledHelperIsReplacedAndTheNextRequestsSucceed) {
    service_test::ServiceEnvironment env;
    service_test::ProductTree tree(true);
    std::unique_ptr<service_test::Process> service = service_test::start_process(tree.service_program(), tree.root());
    ASSERT_TRUE(service);
    ASSERT_TRUE(service_test::wait_until_serving(*service, env.pipe_name(), kStartMs));
    const int service_pid = service->pid();
    const std::string helper_name = std::string("gemx_helper") + kestrin_test::kProgramSuffix;
    std::vector<int> helpers = service_test::child_processes(service_pid, helper_name);
    ASSERT_EQ(helpers.size(), 1u);

    kestrin_test::TempDir work("work");
    const std::string cwd = join(work.path(), "c");
    fs::create_directories(cwd);
    ASSERT_TRUE(kestrin_test::write_file(join(cwd, "a.c"), "a"));
    const std::string a = kestrin_test::journal_field(join(cwd, "a.c"));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int killed = helpers.at(0);
        ASSERT_TRUE(kestrin_test::kill_process(killed));
        // Reaped before any request comes.
        EXPECT_TRUE(eventually([&] {
            return !kestrin_test::process_running(killed) && kestrin_test::unreaped_children(service_pid).empty();
        })) << "helper "
            << killed << " was not reaped";
        const std::string ended =
            library_line("watcher", "helper process " + std::to_string(killed) + " " + gemxapis_test::killed_end());
        EXPECT_TRUE(eventually([&] {
            return service_test::contains_in_order(read_lines(env.trace_file(service_pid)), {ended});
        })) << "no line: "
            << ended;

        const std::size_t before = read_lines(env.journal_file()).size();
        EXPECT_EQ(service_test::exchange(env.pipe_name(), request("3", "a.c", cwd)), response(0));
        EXPECT_EQ(service_test::exchange(env.pipe_name(), request("6", "-all a.c", cwd)), response(0));
        std::vector<std::string> journal = read_lines(env.journal_file());
        journal.erase(journal.begin(), journal.begin() + static_cast<long>(std::min(before, journal.size())));
        EXPECT_THAT(journal, ::testing::ElementsAre("history\t" + a, "vtree\t" + a + "\t1"));

        helpers = service_test::child_processes(service_pid, helper_name);
        ASSERT_EQ(helpers.size(), 1u);
        EXPECT_NE(helpers[0], killed);
        const std::vector<std::string> trace = read_lines(env.trace_file(service_pid));
        EXPECT_TRUE(service_test::contains_in_order(
            trace, {ended, library_line("restart", "helper process " + std::to_string(helpers[0]) + " started")}))
            << ::testing::PrintToString(trace);
        EXPECT_TRUE(kestrin_test::unreaped_children(service_pid).empty());
    }
    int status = 0;
    EXPECT_FALSE(service->wait_exit(0, &status));
}

}  // namespace
