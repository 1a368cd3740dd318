/*
 * Implements the bridge test helpers: a private temporary directory placed in the environment,
 * splitting text into lines, gathering the bridge trace logs of a directory in name order, looking
 * up "key=value" lines in probe output, and reading a pid file.
 */
#include "bridge_test_util.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "gemx_protocol.h"
#include "veyraks.h"

namespace fs = std::filesystem;

namespace bridge_test {

// env_ takes dir_.path() in its initializer, which works because dir_ is declared, and so built,
// first.
PrivateTempDir::PrivateTempDir() : dir_("tmp"), env_(dir_.path()) {}

std::string PrivateTempDir::user_dir() const {
    char buf[1024] = {0};
    // Only 1023 of the 1024 zeroed bytes are offered, so the last byte always ends the string.
    fileutl_get_tmpdir(0, buf, 1023, 0);
    return buf;
}

std::string PrivateTempDir::file(const std::string &name) const {
    return user_dir() + kestrin_test::separator() + name;
}

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Stripping '\r' handles "\r\n": "a\r\nb\n" gives {"a", "b"}, with no empty last line,
        // because the loop ends once start reaches the size.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> trace_log_names(const std::string &dir) {
    std::vector<std::string> names;
    std::error_code ec;
    // Errors go to ec, so a missing or unreadable directory gives an empty list instead of
    // throwing.
    for (const auto &entry : fs::directory_iterator(dir, ec)) {
        std::string name = entry.path().filename().string();
        if (name.rfind("gemxbridge_log_", 0) == 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> trace_lines(const std::string &dir) {
    std::vector<std::string> all;
    for (const std::string &name : trace_log_names(dir)) {
        std::vector<std::string> lines = lines_of(kestrin_test::read_file(dir + kestrin_test::separator() + name));
        all.insert(all.end(), lines.begin(), lines.end());
    }
    return all;
}

std::string value_of(const std::string &output, const std::string &key) {
    for (const std::string &line : lines_of(output)) {
        // The first matching line wins, and "keyx=1" does not match "key". An empty "key=" gives
        // "", the same as no line.
        if (line.size() > key.size() && line.compare(0, key.size(), key) == 0 && line[key.size()] == '=') {
            return line.substr(key.size() + 1);
        }
    }
    return "";
}

int pid_from_file(const std::string &path) {
    std::int32_t pid = 0;
    // A nonzero return from convert_decimal means the text held no number, which gives 0.
    if (convert_decimal(kestrin_test::read_file(path), &pid) != 0) return 0;
    return pid;
}

}  // namespace bridge_test
