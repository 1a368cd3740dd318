// The portable part of the shared test helpers (see test_common.h); what
// differs between the systems is in test_os_posix.cpp and test_os_win32.cpp.
#include "test_common.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "test_process.h"

namespace fs = std::filesystem;

namespace kestrin_test {

std::string product_dir() { return fs::path(bin_dir()).parent_path().string(); }

char separator() { return static_cast<char>(fs::path::preferred_separator); }

std::string program_path(const std::string &name) { return bin_dir() + separator() + name + kProgramSuffix; }

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name) {
    had_value_ = get_env(name, &old_value_);
    set_env(name, value);
}

ScopedEnv::~ScopedEnv() { set_env(name_.c_str(), had_value_ ? old_value_.c_str() : nullptr); }

ScopedTempDirEnv::ScopedTempDirEnv(const std::string &dir) {
    for (const std::string &name : temp_dir_variables()) {
        Saved saved{name, false, std::string()};
        saved.had = get_env(name.c_str(), &saved.value);
        saved_.push_back(saved);
        set_env(name.c_str(), dir.c_str());
    }
}

ScopedTempDirEnv::~ScopedTempDirEnv() {
    for (const Saved &s : saved_) set_env(s.name.c_str(), s.had ? s.value.c_str() : nullptr);
}

std::string journal_field(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// Names carry the tag, the process and a counter, so tests that run beside
// each other, in one process or several, never meet in one folder.
TempDir::TempDir(const std::string &tag, const std::string &parent) {
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    const fs::path base = parent.empty() ? fs::temp_directory_path() : fs::path(parent);
    for (;;) {
        const fs::path candidate = base / ("kestrin-test-" + tag + "-" + std::to_string(current_pid()) + "-" +
                                           std::to_string(stamp) + "-" + std::to_string(counter++));
        std::error_code ec;
        if (fs::create_directory(candidate, ec)) {
            // The temporary directory may lie under a symbolic link; a
            // process inside the folder names it by its real path, and so
            // does the service when it resolves pathnames against it.
            path_ = physical_path(candidate.string());
            return;
        }
        // Only a name already taken is worth another try; a base that
        // takes no folder at all would otherwise keep the test looping.
        std::error_code exists_ec;
        if (!fs::exists(candidate, exists_ec))
            throw fs::filesystem_error("cannot make a temporary folder", candidate, ec);
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::string TempDir::file(const std::string &name) const { return path_ + separator() + name; }

bool write_file(const std::string &path, const std::string &text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out);
}

std::string read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool make_directory_link(const std::string &target, const std::string &link) {
    std::error_code ec;
    fs::create_directory_symlink(target, link, ec);
    return !ec;
}

bool make_file_link(const std::string &target, const std::string &link) {
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    return !ec;
}

bool wait_until(const std::function<bool()> &predicate, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (predicate()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool wait_for_file(const std::string &path, int timeout_ms) {
    return wait_until(
        [&] {
            std::error_code ec;
            const auto size = fs::file_size(path, ec);
            return !ec && size > 0;
        },
        timeout_ms);
}

}  // namespace kestrin_test
