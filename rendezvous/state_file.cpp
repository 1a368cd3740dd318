// The state file: what the running service tells about itself, written by
// rename and read as untrusted input.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "files.h"
#include "gemx_protocol.h"
#include "service_records.h"

namespace rendezvous {

namespace {

// A process id from its field's text; 0 when it is none.
int process_id(const std::string &text) {
    std::int32_t value = 0;
    return convert_decimal(text, &value) == 0 && value > 0 ? value : 0;
}

// An unsigned decimal number of 64 bits, digits only; false when the text
// is not that.
bool unsigned_of(const std::string &text, std::uint64_t *value) {
    if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    errno = 0;
    const unsigned long long n = std::strtoull(text.c_str(), nullptr, 10);
    if (errno == ERANGE) return false;
    *value = n;
    return true;
}

// A file identity from its field's text, two such numbers separated by a
// blank; false when the text is not that.
bool file_identity_of(const std::string &text, platform::FileIdentity *id) {
    const std::size_t blank = text.find(' ');
    if (blank == std::string::npos) return false;
    return unsigned_of(text.substr(0, blank), &id->device) && unsigned_of(text.substr(blank + 1), &id->inode);
}

}  // namespace

platform::Status replace_state_file(const ServicePlace &place, const ServiceState &state) {
    const std::string path = service_state_path(place);
    std::string text;
    text += "pid " + std::to_string(state.pid) + "\n";
    text += "version " + one_line(state.version) + "\n";
    text += "program " + one_line(state.program) + "\n";
    text += "started " + one_line(state.started) + "\n";
    text += "helper_pid " + std::to_string(state.helper_pid) + "\n";
    if (state.program_file_known) {
        text += "program_file " + std::to_string(state.program_file.device) + " " +
                std::to_string(state.program_file.inode) + "\n";
    }
    return platform::replace_file(path, temporary_path(path), text);
}

platform::Status read_state_file(const ServicePlace &place, ServiceState *state) {
    *state = ServiceState();
    const std::string path = service_state_path(place);
    std::string text;
    platform::Status status = platform::read_regular_file(path, kStateFileReadLimit, &text);
    if (!status.ok()) return status;
    ServiceState found;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        const std::string key = line.substr(0, blank);
        const std::string value = line.substr(blank + 1);
        if (key == "pid") found.pid = process_id(value);
        if (key == "version") found.version = value;
        if (key == "program") found.program = value;
        if (key == "started") found.started = value;
        if (key == "helper_pid") found.helper_pid = process_id(value);
        if (key == "program_file") found.program_file_known = file_identity_of(value, &found.program_file);
    }
    if (found.pid == 0) return platform::Status(platform::Errc::invalid, 0, "no process id in " + path);
    *state = found;
    return platform::Status();
}

bool state_of(const ServicePlace &place, int pid, ServiceState *state) {
    return read_state_file(place, state).ok() && state->pid == pid;
}

}  // namespace rendezvous
