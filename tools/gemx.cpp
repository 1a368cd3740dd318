// gemx: a small command-line client that hands one operation to the
// launcher service through libgemxbridge, loaded at run time from its own
// product tree the way the product's client loads it; it also tells
// whether this user's service runs and asks it to end.
//
// Exit status: 0 success; 1 the operation or the command failed; 2 a usage
// error (nothing was sent); 3 (status) no service runs.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dynlib.h"
#include "files.h"
#include "gemx_commands.h"
#include "gemx_log.h"
#include "gemx_protocol.h"
#include "gemx_service_commands.h"
#include "gemxbridge.h"
#include "kestrin_version.h"
#include "log_text.h"
#include "processes.h"
#include "service_place.h"

namespace {

// Exit statuses (gemx_service_commands.h has the others).
using gemx::kExitFailed;
constexpr int kExitUsage = 2;

// How many lines gemx log prints unless told.
constexpr std::size_t kDefaultLogLines = 20;

void usage(std::FILE *out) {
    std::fputs(
        "usage: gemx [--kind N] <operation> [word...]\n"
        "       gemx status [--json] | stop | log [-n N] | doctor [--json]\n"
        "       gemx -h | --help | --version\n"
        "\n"
        "Hands one operation to the launcher service, starting it when it does not\n"
        "run, and exits with the service's answer.\n"
        "\n"
        "operations: noop, deliver, find_merge (or findmerge), history, rebase,\n"
        "            update, vtree\n"
        "  status     whether this user's service runs: its pid, program, version,\n"
        "             start time and helper, and where its log is\n"
        "  stop       ends this user's service (its helper first) and waits for it\n"
        "  log [-n N] the last N lines (20) of the service's log: its starts and ends,\n"
        "             its helper's restarts, and every failed call with its reason\n"
        "  doctor     checks the installation, the private folder, the service and\n"
        "             its log, one line a check, and says what to mend\n"
        "  --json     (status, doctor) one JSON object instead of lines\n"
        "  --kind N   the client kind passed to the bridge (default 0)\n"
        "  -h, --help this text\n"
        "  --version  the product's version\n"
        "\n"
        "The words after the operation form its argument string; a word with a\n"
        "blank or tab, or an empty word, is put in double quotes. A word holding a\n"
        "double quote cannot be passed on and is refused.\n"
        "\n"
        "Exit status: 0 success, 1 failed (doctor: a check fails), 2 usage error,\n"
        "3 (status) not running.\n"
        "A failed call's line says why, in the service's words when it answered.\n"
        "To see more, set\n"
        "KESTRIN_GEMXBRIDGE_TRACE_DIR (the bridge's trace) and\n"
        "KESTRIN_GEMXAPIS_TRACE_DIR (the service's, before it starts) to a folder.\n",
        out);
}

// Joins the words into one argument string, quoting a word that holds a
// blank or a tab, or is empty, so the service splits it back the same way.
// The string has no way to carry a double quote inside a word: false, with
// the word in *refused, when one holds one.
bool join_words(const std::vector<std::string> &words, std::string *joined, std::string *refused) {
    std::string &args = *joined;
    for (const std::string &w : words) {
        if (w.find('"') != std::string::npos) {
            *refused = w;
            return false;
        }
        if (!args.empty()) args += ' ';
        if (w.empty() || w.find_first_of(" \t") != std::string::npos) {
            args += '"';
            args += w;
            args += '"';
        } else {
            args += w;
        }
    }
    return true;
}

// gemx log: the last count lines of the service's log, taken from the file
// before its last rotation too when the log itself has fewer, each printed
// by the log's rule. 1 when there is no log to read.
int log_command(std::size_t count) {
    const rendezvous::ServicePlace place = rendezvous::locate_service();
    const std::string path = rendezvous::service_log_path(place);
    gemx::LogRead read;
    std::string error;
    if (!gemx::read_last_lines(path, rendezvous::previous_service_log_path(place), count, &read, &error)) {
        std::fprintf(stderr, "gemx: the service's log cannot be read: %s\n", gemx::printable(error).c_str());
        return kExitFailed;
    }
    if (!read.found) {
        std::fprintf(stderr, "gemx: there is no service log at %s yet\n", gemx::printable(path).c_str());
        return kExitFailed;
    }
    for (const std::string &line : read.lines) {
        const std::string shown = gemx::printable(line) + "\n";
        std::fwrite(shown.data(), 1, shown.size(), stdout);
    }
    return 0;
}

// Reads log's words (none, or "-n N"): false when they are not that.
bool parse_log_words(int argc, char **argv, int i, std::size_t *count) {
    *count = kDefaultLogLines;
    if (i == argc) return true;
    if (i + 2 != argc || std::strcmp(argv[i], kGemxLogLinesOption) != 0) return false;
    return gemx::parse_line_count(argv[i + 1], count);
}

// Why the bridge says the call failed: the service could not start (in
// its own words or the system's), or something on disk stands in its way.
// Empty when it knows no reason of its own (the service's answer was the
// failure) or is too old to say.
std::string bridge_failure(const platform::DynamicLibrary &bridge) {
    auto last_failure = reinterpret_cast<gemx_ui_last_failure_fn>(bridge.symbol("gemx_ui_last_failure"));
    if (last_failure == nullptr) return std::string();
    std::string reason(last_failure(nullptr, 0), '\0');
    if (reason.empty()) return reason;
    last_failure(reason.data(), reason.size() + 1);
    return reason;
}

// The one line on standard error after a failed call: the bridge's
// reason when it knows one; else what stands in the way on disk; else the
// service's own reason, from the line its log holds for this process's
// call (stamped at since or later); else where to look: the service's log
// when there is one, and the trace variables.
void report_failure(const char *operation, int result, const platform::DynamicLibrary &bridge,
                    const std::string &since) {
    const rendezvous::ServicePlace place = rendezvous::locate_service();
    std::string reason = bridge_failure(bridge);
    if (reason.empty()) {
        // A bridge too old to say checks nothing here: what lies in the way
        // is looked at again.
        const platform::Status obstacle = rendezvous::check_service_place(place);
        if (!obstacle.ok()) reason = obstacle.message();
    }
    if (!reason.empty()) {
        std::fprintf(stderr, "gemx: %s failed (%d): %s\n", operation, result, gemx::printable(reason).c_str());
        return;
    }
    const std::string log = rendezvous::service_log_path(place);
    std::string why;
    if (gemx::find_call_failure(log, rendezvous::previous_service_log_path(place), platform::current_pid(), since,
                                &why)) {
        std::fprintf(stderr, "gemx: %s: %s\n", operation, gemx::printable(why).c_str());
        return;
    }
    platform::FileKind kind = platform::FileKind::none;
    std::string see;
    if (platform::file_kind(log, &kind).ok() && kind == platform::FileKind::regular) {
        see = "; see " + gemx::printable(log) + " (gemx log)";
    }
    std::fprintf(stderr,
                 "gemx: %s failed (%d)%s; to see more, set KESTRIN_GEMXBRIDGE_TRACE_DIR (the bridge's trace) and "
                 "KESTRIN_GEMXAPIS_TRACE_DIR (the service's, before it starts) to a folder\n",
                 operation, result, see.c_str());
}

// The operation id for a name or an alias, or -1 when there is none.
int operation_id(const char *name) {
    for (const GemxAlias &a : kGemxAliases) {
        if (std::strcmp(a.alias, name) == 0) name = a.name;
    }
    const gemx_operation_entry *op = find_operation(name);
    return op != nullptr ? op->id : -1;
}

// Parses a client kind; false when the text is not a whole decimal integer
// in the 32-bit range. long long, not long: long has 32 bits on Windows, so
// strtol would clamp 2147483648 to the largest value instead of failing.
bool parse_kind(const char *text, int *kind) {
    char *end = nullptr;
    errno = 0;
    long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < -2147483647LL - 1 || value > 2147483647LL) {
        return false;
    }
    *kind = static_cast<int>(value);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    int kind = 0;
    int i = 1;
    while (i < argc && argv[i][0] == '-') {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            usage(stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("gemx %s\n", KESTRIN_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--kind") == 0) {
            if (i + 1 >= argc || !parse_kind(argv[i + 1], &kind)) {
                std::fprintf(stderr, "gemx: --kind needs a whole number\n");
                return kExitUsage;
            }
            i += 2;
            continue;
        }
        std::fprintf(stderr, "gemx: unknown option %s (see gemx --help)\n", argv[i]);
        return kExitUsage;
    }
    if (i >= argc) {
        usage(stderr);
        return kExitUsage;
    }
    if (std::strcmp(argv[i], "log") == 0) {
        std::size_t count = 0;
        if (!parse_log_words(argc, argv, i + 1, &count)) {
            std::fprintf(stderr, "gemx: log takes -n N, N a whole number of lines\n");
            return kExitUsage;
        }
        return log_command(count);
    }
    if (std::strcmp(argv[i], "stop") == 0) {
        if (i + 1 < argc) {
            std::fprintf(stderr, "gemx: stop takes no words\n");
            return kExitUsage;
        }
        return gemx::stop_command();
    }
    if (std::strcmp(argv[i], "status") == 0 || std::strcmp(argv[i], "doctor") == 0) {
        const bool json = i + 1 < argc && std::strcmp(argv[i + 1], kGemxJsonOption) == 0;
        if (i + 1 + (json ? 1 : 0) < argc) {
            std::fprintf(stderr, "gemx: %s takes only %s\n", argv[i], kGemxJsonOption);
            return kExitUsage;
        }
        if (std::strcmp(argv[i], "status") == 0) return gemx::status_command(json);
        std::string bin;
        const platform::Status located = platform::program_directory(&bin);
        if (!located.ok()) {
            std::fprintf(stderr, "gemx: cannot find its own folder: %s\n", gemx::printable(located.message()).c_str());
            return kExitFailed;
        }
        return gemx::doctor_command(bin.c_str(), json);
    }
    const char *operation = argv[i];
    int op = operation_id(operation);
    if (op < 0) {
        std::fprintf(stderr, "gemx: unknown operation \"%s\" (see gemx --help)\n", operation);
        return kExitUsage;
    }
    std::vector<std::string> words(argv + i + 1, argv + argc);
    std::string args, refused;
    if (!join_words(words, &args, &refused)) {
        std::fprintf(stderr, "gemx: a word cannot hold a double quote: %s (nothing was sent)\n", refused.c_str());
        return kExitUsage;
    }

    std::string bin;
    const platform::Status located = platform::program_directory(&bin);
    if (!located.ok()) {
        std::fprintf(stderr, "gemx: cannot find its own folder: %s\n", gemx::printable(located.message()).c_str());
        return kExitFailed;
    }
    std::string path = platform::product_library_path(bin, "gemxbridge");
    platform::DynamicLibrary bridge;
    const platform::Status loaded = platform::DynamicLibrary::load(path, &bridge);
    if (!loaded.ok()) {
        std::fprintf(stderr, "gemx: cannot load the bridge library %s: %s\n", gemx::printable(path).c_str(),
                     gemx::printable(loaded.detail()).c_str());
        return kExitFailed;
    }
    auto invoke = reinterpret_cast<gemx_invoke_ui_fn>(bridge.symbol("invoke_gemx_ui"));
    if (!invoke) {
        std::fprintf(stderr, "gemx: %s has no invoke_gemx_ui\n", gemx::printable(path).c_str());
        return kExitFailed;
    }
    // A line the service logs for this call is stamped no earlier.
    const std::string since = rendezvous::log_stamp_now();
    const int result = invoke(kind, op, args.c_str());
    if (result == 0) return 0;
    report_failure(operation, result, bridge, since);
    return kExitFailed;
}
