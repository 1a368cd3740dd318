// gemx doctor: see gemx_doctor.h.
#include "gemx_doctor.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "dynlib.h"
#include "files.h"
#include "gemx_log.h"
#include "kestrin_version.h"
#include "log_text.h"
#include "pipe.h"
#include "processes.h"
#include "service_control.h"
#include "service_place.h"
#include "service_records.h"
#include "service_verdict.h"

namespace gemx {

namespace {

// The most of a program or library that is read for its mark.
constexpr std::size_t kMostProductFile = std::size_t{256} * 1024 * 1024;

// Less room than this in the private folder fails the check: the pid
// file, the state file and a log line need little, but none of them fits
// in nothing.
constexpr std::uint64_t kLeastRoom = std::uint64_t{1024} * 1024;

// How far back the log is looked at for the helper's start limit: longer
// than the limit's window (30 seconds).
constexpr std::int64_t kStartLimitLookMs = 60000;

// How many of the log's last lines are looked at for failed calls.
constexpr std::size_t kLogLinesLooked = 200;

// The words of the operations library when its start limit refuses.
const char kStartLimitWords[] = "too many helper starts lately";

// A check that holds carries no fix; failed below carries both what was found and what to do, and
// the braces fill DoctorCheck's fields in their declared order (name, ok, found, fix).
DoctorCheck passed(const char *name, std::string found) { return DoctorCheck{name, true, std::move(found), {}}; }

DoctorCheck failed(const char *name, std::string found, std::string fix) {
    return DoctorCheck{name, false, std::move(found), std::move(fix)};
}

// Joins texts with separator.
std::string joined(const std::vector<std::string> &texts, const char *separator) {
    std::string out;
    for (const std::string &t : texts) {
        // The separator goes only between texts, so {"a", "b"} with ", " gives "a, b"; an empty
        // text at the front adds nothing, and the text after it gets no separator either.
        if (!out.empty()) out += separator;
        out += t;
    }
    return out;
}

// What is wrong with the product file at path, "" when nothing: it must be
// a regular file that carries this version's mark.
std::string product_file_problem(const std::string &path) {
    std::string bytes;
    // Only not_found is told apart, so that a file that is simply gone reads as "missing"; every
    // other failing status is passed on with its own message.
    const platform::Status read = platform::read_regular_file(path, kMostProductFile, &bytes);
    if (read.code() == platform::Errc::not_found) return "missing";
    if (!read.ok()) return "cannot be read: " + read.message();
    std::string version;
    // The mark may lie anywhere in the bytes read; product_mark_of looks for it.
    if (!product_mark_of(bytes, &version)) return "damaged, or not this product's (it carries no mark of it)";
    // The versions are compared as exact text, so any difference at all fails the check.
    if (version != KESTRIN_VERSION) return "of version " + version + ", not " + KESTRIN_VERSION;
    return std::string();
}

DoctorCheck check_programs(const std::string &bin) {
    std::vector<std::string> problems;
    std::vector<std::string> names;
    for (const char *name : {"gemx", "gemx_pkl_service", "gemx_helper"}) {
        // The path is bin, the platform's separator and the name with its suffix: with bin
        // "/opt/k/bin", separator '/' and an empty suffix, the first is "/opt/k/bin/gemx".
        const std::string file = std::string(name) + platform::kExeSuffix;
        names.push_back(file);
        std::string path = bin;
        path += platform::kPathSeparator;
        path += file;
        std::string problem = product_file_problem(path);
        // The execute bit is only looked at once the file has passed the mark test, so a file with
        // several problems reports the first one only.
        if (problem.empty()) {
            std::error_code ec;
            const auto perms = std::filesystem::status(path, ec).permissions();
            // Only the owner's execute bit counts, and a status that cannot be read counts as not
            // executable too.
            if (ec || (perms & std::filesystem::perms::owner_exec) == std::filesystem::perms::none) {
                problem = "not executable";
            }
        }
        // Problems are gathered for all three programs, so one failed check names every broken
        // file, joined with "; ".
        if (!problem.empty()) problems.push_back(path + ": " + std::move(problem));
    }
    // The passing words name the files without their folder.
    if (problems.empty()) return passed("programs", joined(names, ", ") + ", version " + KESTRIN_VERSION);
    return failed("programs", joined(problems, "; "),
                  "put the product's files back as they were installed (install it again)");
}

DoctorCheck check_libraries(const std::string &bin) {
    std::vector<std::string> problems;
    std::vector<std::string> names;
    for (const char *name : {"gemxbridge", "gemxapis", "veyraks", "veyrant", "veyratbs", "veyracmdsyn"}) {
        const std::string path = platform::product_library_path(bin, name);
        // Only the file name is shown when the check passes; problems below carry the full path.
        names.push_back(std::filesystem::path(path).filename().string());
        std::string problem = product_file_problem(path);
        if (problem.empty()) {
            // Kept loaded for the rest of the run: a library unloaded again
            // leaves what its initialisers made unreachable, which a leak
            // checker reports as the program's own.
            static auto *const loaded_libraries = new std::vector<platform::DynamicLibrary>;
            platform::DynamicLibrary library;
            const platform::Status loaded = platform::DynamicLibrary::load(path, &library);
            // Loading is only tried once the file carries this version's mark, and the library
            // object is kept in the list whether or not it loaded.
            if (!loaded.ok()) problem = "cannot be loaded: " + loaded.message();
            loaded_libraries->push_back(std::move(library));
        }
        if (!problem.empty()) problems.push_back(path + ": " + std::move(problem));
    }
    if (problems.empty()) return passed("libraries", joined(names, ", ") + ", loadable, version " + KESTRIN_VERSION);
    return failed("libraries", joined(problems, "; "),
                  "put the product's files back as they were installed (install it again)");
}

DoctorCheck check_folder(const rendezvous::ServicePlace &place) {
    const char *name = "private folder";
    // The tests run in order and the first that fails ends the check: the folder's own status from
    // locate_service, then its facts, kind, owner and mode, writability, and room.
    if (!place.folder_status.ok()) {
        return failed(name, place.folder_status.message(),
                      "make ${TMPDIR:-/tmp}/kestrin-<uid> a directory of your own with mode 0700, or point TMPDIR "
                      "at a folder of your own");
    }
    platform::FolderFacts facts;
    const platform::Status looked = platform::folder_facts(place.folder, &facts);
    if (!looked.ok()) return failed(name, place.folder + ": " + looked.message(), "make the folder reachable");
    if (facts.kind != platform::FileKind::directory) {
        return failed(name, platform::lies_at(facts.kind, place.folder),
                      "move it away; the next call makes the folder");
    }
    if (!facts.owned_by_user || !facts.private_mode) {
        char mode[8];
        // The mode is shown as four octal digits: a folder of mode 0755 gives "mode 0755".
        std::snprintf(mode, sizeof mode, "%04o", facts.mode);
        // "not yours, " is added only when the folder has another owner, so a private folder of
        // the user's own with a wide mode shows the mode alone.
        return failed(name, place.folder + ": " + (facts.owned_by_user ? "" : "not yours, ") + "mode " + mode,
                      "it must be yours alone: chmod 700 it (or remove it; the next call makes it again)");
    }
    if (facts.read_only_system || !facts.writable) {
        return failed(name,
                      place.folder + ": " + (facts.read_only_system ? "on a read-only file system" : "not writable"),
                      "make it writable, or point TMPDIR at a writable folder of your own");
    }
    // Room is shown in whole KiB, rounded down: 1048575 bytes free shows "1023 KiB free" and fails
    // below, being one byte short of kLeastRoom.
    const std::string room = std::to_string(facts.free_bytes / 1024) + " KiB free";
    if (facts.free_bytes < kLeastRoom) {
        return failed(name, place.folder + ": full (" + room + ")", "free some room on its file system");
    }
    return passed(name, place.folder + ": yours alone, writable, " + room);
}

DoctorCheck check_paths(const rendezvous::ServicePlace &place) {
    struct Expected {
        std::string path;
        platform::FileKind kind;  // what belongs there, besides nothing at all
        const char *what;
    };
    // Each of these may also be missing without fault; only something of another kind at the path
    // is a problem.
    std::vector<Expected> paths = {
        {place.pid_file, platform::FileKind::regular, "pid file"},
        {rendezvous::service_state_path(place), platform::FileKind::regular, "state file"},
        {rendezvous::service_log_path(place), platform::FileKind::regular, "log"},
        {rendezvous::previous_service_log_path(place), platform::FileKind::regular, "log's rotation"},
    };
    std::vector<std::string> problems;
    // An address the system cannot hold (a temporary directory too deep for
    // a socket's path) fails every call; where it can, and pipes are files,
    // what lies at it is looked at with the rest.
    const platform::Status address = platform::check_address(place.address);
    platform::EndpointIdentity endpoint;
    if (!address.ok()) {
        problems.push_back("pipe: " + address.message());
    } else if (platform::endpoint_identity(place.address, &endpoint).code() != platform::Errc::not_supported) {
        paths.push_back({place.address, platform::FileKind::socket, "pipe"});
    }
    for (const Expected &e : paths) {
        // FileKind::none, nothing at the path, is accepted for every path.
        platform::FileKind kind = platform::FileKind::none;
        const platform::Status looked = platform::file_kind(e.path, &kind);
        // A path that cannot be looked at is a problem in itself, named with what belongs there.
        if (!looked.ok()) {
            problems.push_back(std::string(e.what) + ": " + looked.message());
        } else if (kind != platform::FileKind::none && kind != e.kind) {
            problems.push_back(std::string(e.what) + ": " + platform::lies_at(kind, e.path));
        }
    }
    if (problems.empty()) return passed("paths", "nothing odd at the pid file's, state file's, log's or pipe's paths");
    // The fix follows the address test: an address the system cannot hold needs a shorter folder,
    // while anything else needs something moved away.
    return failed("paths", joined(problems, "; "),
                  address.ok() ? "move what lies there away (it may be yours: nothing removes it for you)"
                               : "point TMPDIR at a folder with a shorter path");
}

const char *standing_words(rendezvous::Standing standing) {
    // Two standings get this program's own words; every other standing takes the words of
    // rendezvous::describe.
    switch (standing) {
        case rendezvous::Standing::current: return "the installed program";
        case rendezvous::Standing::handing_over: return "an older program, handing over to the installed one";
        default: return rendezvous::describe(standing);
    }
}

DoctorCheck check_service(const rendezvous::ServicePlace &place, const rendezvous::ServingService *service, bool runs) {
    const char *name = "service";
    // When no service runs, service is not read at all, so its contents do not matter here.
    if (!runs) return passed(name, "not running; the next call starts it");
    const std::string who = "pid " + std::to_string(service->pid) + " (" + service->program + ")";
    if (!service->verdict.ok()) {
        return failed(name, who + ": what it is to this installation cannot be told: " + service->verdict.message(),
                      "see gemx status and gemx log");
    }
    int live = 0;
    // Only the status of reaching the server is looked at; a service that is found but does not
    // answer fails, whatever its standing.
    const platform::Status reached = rendezvous::live_server(place, &live);
    if (!reached.ok()) {
        return failed(name, who + ", but the pipe does not answer: " + reached.message(),
                      "stop it (gemx stop); the next call starts a new one");
    }
    // Three standings pass; outranks_us and outranked fail with different fixes; not_ours, and any
    // standing not listed here, fall through to the failure after the switch.
    switch (service->standing) {
        case rendezvous::Standing::current:
        case rendezvous::Standing::handing_over:
        case rendezvous::Standing::this_program:
            return passed(name, who + ", " + standing_words(service->standing) + ", reachable through the pipe");
        case rendezvous::Standing::outranks_us:
            return failed(name, who + ": " + standing_words(service->standing),
                          "to have this installation's own service serve, stop that one with its own gemx stop");
        case rendezvous::Standing::outranked:
            return failed(name, who + ": " + standing_words(service->standing),
                          "nothing, or make a call: this installation's next call starts its own service");
        case rendezvous::Standing::not_ours: break;
    }
    return failed(name, who + ": no service of ours", "see gemx status");
}

DoctorCheck check_helper(const rendezvous::ServicePlace &place, const rendezvous::ServingService *service, bool runs) {
    const char *name = "helper";
    if (!runs) return passed(name, "no service runs, so no helper");
    rendezvous::ServiceState state;
    // The state file must speak of this very pid: a state left by another service tells nothing
    // and fails the check.
    if (!rendezvous::state_of(place, service->pid, &state)) {
        return failed(name, "the state file tells nothing of service " + std::to_string(service->pid),
                      "wait a second (the service writes it again) and look again");
    }
    // A helper pid of zero or less is never handed to runs_helper_program; it fails as no helper
    // at all.
    if (state.helper_pid > 0 && rendezvous::runs_helper_program(state.helper_pid)) {
        return passed(name, "pid " + std::to_string(state.helper_pid));
    }
    return failed(name, "the service runs no helper", "its next operation starts one; see gemx log for why it ended");
}

DoctorCheck check_last_start(const rendezvous::ServicePlace &place, bool runs) {
    const char *name = "last start";
    std::int64_t at = 0;
    std::string reason;
    // With no failed start in the log, the check passes whether or not a service runs.
    if (!rendezvous::last_failed_start(place, &at, &reason)) return passed(name, "no start has failed");
    const std::string when = "the start at " + rendezvous::log_stamp_at(at) + " failed: " + reason;
    // A recorded failed start fails the check only when no service runs now.
    if (runs) return passed(name, when + "; a service runs since");
    return failed(name, when, "mend what it names, then make a call (gemx noop)");
}

DoctorCheck check_start_limit(const std::vector<std::string> &lines) {
    const char *name = "helper start limit";
    // since is the stamp of the moment kStartLimitLookMs before now: at 12:00:30 it is the stamp
    // for 11:59:30.
    const std::string since = rendezvous::log_stamp_at(rendezvous::start_clock_ms() - kStartLimitLookMs);
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        // Lines are walked newest first, and the stamps order as text, so the first line whose
        // stamp sorts before since ends the walk: with since at 11:59:30, a line stamped 11:59:10
        // stops it.
        if (line->compare(0, since.size(), since) < 0) break;
        // The refusal's words may stand anywhere in the line; the newest such line within the
        // window is the one reported.
        if (line->find(kStartLimitWords) != std::string::npos) {
            return failed(name, "reached: " + *line,
                          "the helper keeps ending (see gemx log); calls answer 1 until the limit's window passes");
        }
    }
    return passed(name, "not reached");
}

DoctorCheck check_log(const rendezvous::ServicePlace &place, const std::vector<std::string> &lines) {
    const char *name = "log";
    const std::string path = rendezvous::service_log_path(place);
    const std::string previous = rendezvous::previous_service_log_path(place);
    platform::FileKind kind = platform::FileKind::none;
    // A directory at the rotation's path is the only way the log check fails, and it is tested
    // first.
    if (platform::file_kind(previous, &kind).ok() && kind == platform::FileKind::directory) {
        return failed(name, "it cannot rotate: " + platform::lies_at(kind, previous),
                      "move that directory away (the log is emptied in place each time it fills meanwhile)");
    }
    std::uint64_t size = 0;
    // The two files' sizes are summed; a file whose size cannot be had, such as a missing one,
    // adds nothing.
    for (const std::string &file : {path, previous}) {
        std::error_code ec;
        const auto bytes = std::filesystem::file_size(file, ec);
        if (!ec) size += bytes;
    }
    std::string found = path + ", " + std::to_string(size / 1024) + " KiB with its rotation";
    std::size_t failures = 0;
    std::string newest;
    // Lines run oldest to newest, so the last line matching " failed: " is the newest failure.
    for (const std::string &line : lines) {
        if (line.find(" failed: ") == std::string::npos) continue;
        ++failures;
        newest = line;
    }
    found += "; " + std::to_string(failures) + " failed calls among its last " + std::to_string(lines.size()) +
             " lines";
    if (!newest.empty()) found += "; the newest: " + newest;
    // Past the rotation test the check always passes; failures are reported in found, not as a
    // failed check.
    return passed(name, found);
}

}  // namespace

bool product_mark_of(const std::string &bytes, std::string *version) {
    // Made here, so that this program's own copy of the words is not taken
    // for its mark.
    const std::string key = std::string("KESTRIN-GEMX-") + "PRODUCT-MARK ";
    // Each place the key occurs is tried in turn, so an occurrence without a well-formed version
    // after it does not hide a later one.
    for (std::size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
        const std::size_t begin = at + key.size();
        std::size_t end = begin;
        while (end < bytes.size() && end - begin < 32 && bytes[end] != '\0') ++end;
        // An occurrence counts only with a non-empty version ended by a NUL inside the bytes:
        // "KESTRIN-GEMX-PRODUCT-MARK 1.2.3" followed by a NUL gives "1.2.3", while 33 bytes
        // without a NUL, or the file's end, are passed over.
        if (end > begin && end < bytes.size() && bytes[end] == '\0') {
            *version = bytes.substr(begin, end - begin);
            return true;
        }
    }
    return false;
}

std::vector<DoctorCheck> run_doctor(const std::string &bin) {
    std::vector<DoctorCheck> checks;
    checks.push_back(check_programs(bin));
    checks.push_back(check_libraries(bin));
    // The place is found once and shared by every check after it, so all of them look at the same
    // folder and paths.
    const rendezvous::ServicePlace place = rendezvous::locate_service();
    checks.push_back(check_folder(place));
    checks.push_back(check_paths(place));
    rendezvous::ServingService service;
    // The service record is handed on even when nothing runs; the checks that take it look at runs
    // first.
    const bool runs = rendezvous::find_serving_service(place, rendezvous::this_installation(), &service);
    checks.push_back(check_service(place, &service, runs));
    checks.push_back(check_helper(place, &service, runs));
    checks.push_back(check_last_start(place, runs));
    LogRead read;
    std::string error;
    (void)read_last_lines(rendezvous::service_log_path(place), rendezvous::previous_service_log_path(place),
                          kLogLinesLooked, &read, &error);
    checks.push_back(check_start_limit(read.lines));
    checks.push_back(check_log(place, read.lines));
    return checks;
}

}  // namespace gemx
