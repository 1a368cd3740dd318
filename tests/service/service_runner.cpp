// The end-to-end tests' service runner: see service_runner.h.
#include "service_runner.h"

#include "user_pipe.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include "files.h"
#include "gemx_protocol.h"
#include "pipe.h"
#include "veyraks.h"

namespace fs = std::filesystem;

namespace service_test {

namespace {

// Hard-links from to to, or copies it when the file system refuses.
void place(const fs::path &from, const fs::path &to) {
    std::error_code ec;
    // A hard link keeps the tree's copy on the same file; when linking fails (another file system,
    // or a file already there) the error stays in ec and the copy below runs instead, overwriting
    // any existing file.
    fs::create_hard_link(from, to, ec);
    if (ec) fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

std::string program_file(const std::string &name) { return name + platform::kExeSuffix; }

const char kTraceVariable[] = "KESTRIN_GEMXAPIS_TRACE_DIR";

}  // namespace

ProductTree::ProductTree(bool with_helper, bool with_client) {
    const fs::path bin = fs::path(root()) / "bin";
    fs::create_directories(bin);
    const fs::path from_bin = kestrin_test::bin_dir();
    place(from_bin / program_file("gemx_pkl_service"), bin / program_file("gemx_pkl_service"));
    if (with_helper) place(from_bin / program_file("gemx_helper"), bin / program_file("gemx_helper"));
    if (with_client) place(from_bin / program_file("gemx"), bin / program_file("gemx"));
    // Every regular .dll beside the built programs goes into bin so the programs load their
    // libraries from the tree; where none exist the loop places nothing.
    for (const fs::directory_entry &e : fs::directory_iterator(from_bin))
        if (e.is_regular_file() && e.path().extension() == ".dll") place(e.path(), bin / e.path().filename());
    const fs::path from_lib = fs::path(kestrin_test::product_dir()) / "lib";
    std::error_code ec;
    // The lib folder is optional, and ec keeps is_directory from throwing. Any file whose name
    // contains ".so" anywhere is placed, so a versioned name such as "libx.so.1" is included.
    if (fs::is_directory(from_lib, ec)) {
        fs::create_directories(fs::path(root()) / "lib");
        for (const fs::directory_entry &e : fs::directory_iterator(from_lib)) {
            const std::string name = e.path().filename().string();
            if (e.is_regular_file() && name.find(".so") != std::string::npos)
                place(e.path(), fs::path(root()) / "lib" / name);
        }
    }
}

std::string ProductTree::service_program() const {
    return (fs::path(root()) / "bin" / program_file("gemx_pkl_service")).string();
}

std::string ProductTree::client_program() const { return (fs::path(root()) / "bin" / program_file("gemx")).string(); }

// Members initialise in declaration order: tmp_, traces_, tmp_env_, then trace_env_. Both folders
// therefore exist before the environment variables name them.
ServiceEnvironment::ServiceEnvironment(const std::string &parent)
    : tmp_("s", parent), trace_env_(kTraceVariable, traces_.path().c_str()) {}

std::string ServiceEnvironment::user_tmpdir() const {
    // At most 1023 bytes are filled, so the zeroed final byte always ends the string.
    char buf[1024] = {0};
    fileutl_get_tmpdir(0, buf, 1023, 0);
    return buf;
}

std::string ServiceEnvironment::pid_file() const { return user_tmpdir() + kestrin_test::separator() + pid_file_name; }

std::string ServiceEnvironment::journal_file() const {
    return user_tmpdir() + kestrin_test::separator() + "gemx_helper.journal";
}

std::string ServiceEnvironment::socket_file() const {
    const std::string name = pipe_name();
    // The socket is named after the part of the pipe name after its last backslash. With no
    // backslash, rfind gives npos, npos + 1 wraps to 0, and the whole name is used.
    return user_tmpdir() + kestrin_test::separator() + name.substr(name.rfind('\\') + 1);
}

std::string ServiceEnvironment::trace_file(int pid) const {
    return traces_.file("gemxapis_log_" + std::to_string(pid) + ".txt");
}

std::string ServiceEnvironment::pipe_name() const { return service_pipe_name(pipe_base_name, sysutl_myloginname()); }

std::optional<std::string> exchange(const std::string &pipe_name, const std::string &message, int timeout_ms) {
    // The deadline limits only the connection attempts; once a connection is open, the write and
    // the read are not bounded by it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        platform::PipeClient client = kestrin_test::user_pipe_client(pipe_name);
        // Each attempt waits up to 2000 ms for an instance. A failed wait or open retries after 50
        // ms, so the whole call can run about two seconds past timeout_ms.
        if (client.wait(2000).ok() && client.open().ok()) {
            std::size_t written = 0;
            if (!client.write(message.data(), message.size(), &written).ok()) return std::nullopt;
            char buf[4096];
            std::size_t got = 0;
            // The answer is whatever one read returns, at most 4096 bytes.
            if (!client.read(buf, sizeof buf, &got).ok()) return std::nullopt;
            return std::string(buf, got);
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

bool wait_until_serving(Process &service, const std::string &pipe_name, int timeout_ms) {
    // The ping is operation 0 with empty args and cwd, which the service answers with 0.
    const std::string ping = std::string(request_start_tag) + op_id_start_tag + "0" + op_id_end_tag + args_start_tag +
                             args_end_tag + cwd_start_tag + cwd_end_tag + request_end_tag;
    const std::string zero = std::string(response_start_tag) + "0" + response_end_tag;
    bool ended = false;
    const bool done = kestrin_test::wait_until(
        [&] {
            int status = 0;
            // Exit is checked first, with no waiting, so a service that died stops the poll at
            // once instead of being pinged until timeout_ms.
            ended = service.wait_exit(0, &status);
            if (ended) return true;
            const std::optional<std::string> answer = exchange(pipe_name, ping, 1000);
            return answer && *answer == zero;
        },
        timeout_ms);
    // The predicate also returns true when the service ended, so ended tells a dead service from a
    // serving one.
    return done && !ended;
}

std::vector<std::string> read_lines(const std::string &path) {
    const std::string text = kestrin_test::read_file(path);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        // A last line without "\n" is kept, and a trailing "\n" adds no empty line. For example,
        // "a\nb\n" gives {"a","b"}, while "a\n\nb" gives {"a","","b"}.
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool contains_in_order(const std::vector<std::string> &lines, const std::vector<std::string> &expected) {
    std::size_t next = 0;
    for (const std::string &line : lines)
        if (next < expected.size() && line == expected[next]) ++next;
    return next == expected.size();
}

bool wait_for_lines(const std::string &path, std::size_t from, const std::vector<std::string> &expected,
                    int timeout_ms) {
    return kestrin_test::wait_until(
        [&] {
            const std::vector<std::string> lines = read_lines(path);
            // The size check keeps the slice inside the vector. Until the file holds at least from
            // lines, the poll keeps waiting.
            return lines.size() >= from &&
                   contains_in_order(std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end()),
                                     expected);
        },
        timeout_ms);
}

}  // namespace service_test
