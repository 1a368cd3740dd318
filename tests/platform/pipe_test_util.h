// Helpers shared by the pipe tests: a private folder and unique addresses,
// the calling user's owner-only access as a server would hand it over,
// and whole-message reads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "pipe.h"
#include "test_common.h"

namespace pipe_test {

// A pipe name no other test uses: "\\.\pipe\kestrin\test_pipe_<pid>_<n>".
std::string unique_pipe_name();

// The last component of a pipe name, which names the POSIX socket file.
std::string leaf_of(const std::string &pipe_name);

// A folder private to the calling user (0700 on POSIX, as the pipe asks of
// the folder a socket lives in), removed with everything in it at the end.
// It does not depend on TMPDIR being private or reachable.
class PipeFolder {
public:
    PipeFolder();
    const std::string &path() const { return dir_.path(); }
    // The address of a pipe of a new unique name, in this folder on POSIX.
    std::string new_address() const;

private:
    kestrin_test::TempDir dir_{"pipe"};
};

// Only the calling user: POSIX mode 0600 and the effective uid; Windows
// security attributes whose DACL grants the user alone, built here with
// the system's calls (kept for the life of the process).
const platform::AccessPolicy &owner_policy();

// An instance at address with owner_policy(); invalid when it cannot be
// made (the reason is then in *why when given).
platform::PipeInstance create(const std::string &address, platform::Status *why = nullptr);

// A client of address trusting only the calling user's server.
platform::PipeClient client(const std::string &address);

// The outcome of one server read; *why, when given, gets the read's status.
enum class ReadStatus { complete, more_data, failed };
ReadStatus read_once(platform::PipeInstance &server, char *buf, std::size_t max, std::size_t *got,
                     platform::Status *why = nullptr);

// One server read: its status and the bytes it gave.
struct Chunk {
    ReadStatus status;
    std::size_t size;
};

// Reads one message in reads of at most chunk bytes until a read completes
// or fails; the bytes go to *data, every read's outcome to the result.
std::vector<Chunk> read_message(platform::PipeInstance &server, std::size_t chunk, std::string *data);

// Connects a client as the bridge does (wait, then open); false on failure.
bool connect_client(platform::PipeClient &client);

// Writes text as one message; false on failure or a short write.
bool send(platform::PipeClient &client, const std::string &text);

// One client read of at most max bytes; false when the read failed (*why,
// when given, gets the read's status).
bool receive(platform::PipeClient &client, std::size_t max, std::string *text, platform::Status *why = nullptr);

}  // namespace pipe_test
