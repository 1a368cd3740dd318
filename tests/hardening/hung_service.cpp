// A service program whose start-up hangs, as one stuck on a display or a
// disk that does not answer: it starts a child of its own, adds a line with
// both process ids to the file KESTRIN_TEST_HUNG_PIDS names (one line a
// start), and then neither says whether it serves nor ends for a quarter of
// an hour. Run with a word, it is that child, which waits as long.
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "processes.h"
#include "test_common.h"
#include "test_process.h"

int main(int argc, char **argv) {
    (void)argv;
    const auto wait = [] { std::this_thread::sleep_for(std::chrono::minutes(15)); };
    if (argc > 1) {
        wait();
        return 0;
    }
    std::string self;
    std::string pids;
    std::unique_ptr<kestrin_test::Process> child;
    if (platform::own_program_path(&self).ok()) child = kestrin_test::start_process(self, {"child"});
    if (platform::get_environment("KESTRIN_TEST_HUNG_PIDS", &pids)) {
        std::ofstream(pids, std::ios::app)
            << platform::current_pid() << " " << (child != nullptr ? child->pid() : 0) << "\n";
    }
    wait();
    return 0;
}
