// The pid file: read as untrusted input, written by rename.
#include <cstdint>
#include <string>

#include "files.h"
#include "gemx_protocol.h"
#include "service_records.h"

namespace rendezvous {

// Sets *pid to 0 before anything is read, so every early return leaves it 0. A failed
// read_regular_file status passes through unchanged.
platform::Status read_pid_file(const ServicePlace &place, int *pid) {
    *pid = 0;
    std::string text;
    platform::Status status = platform::read_regular_file(place.pid_file, kPidFileReadLimit, &text);
    if (!status.ok()) return status;
    std::int32_t value = 0;
    // Any nonzero result of convert_decimal becomes invalid, with the pid file's path in the
    // detail.
    if (convert_decimal(text, &value) != 0) {
        return platform::Status(platform::Errc::invalid, 0, "no process id in " + place.pid_file);
    }
    *pid = value;
    return platform::Status();
}

platform::Status replace_pid_file(const ServicePlace &place, int pid) {
    // The decimal text goes to the temporary path derived from the pid file, which replace_file
    // then puts at the pid file's path.
    return platform::replace_file(place.pid_file, temporary_path(place.pid_file), std::to_string(pid));
}

}  // namespace rendezvous
