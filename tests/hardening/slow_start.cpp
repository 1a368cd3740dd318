// Linked into a build of the service program whose start-up is slow but
// healthy: before main runs, the program waits two seconds, well inside
// the bound a starter gives it.
#include <chrono>
#include <thread>

namespace {

const bool kSlowed = [] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    return true;
}();

}  // namespace
