/*
 * Wraps the platform pipe calls so tests can make owner-only instances and clients and exchange
 * whole messages. read_once maps one server read's status and completion flag to a three-way
 * outcome, and read_message repeats it, appending bytes and logging each read. Clients connect by
 * waiting and then opening, send demands a full write, and receive makes a single bounded read.
 */
#include "pipe_test_util.h"

#include <atomic>

#include "processes.h"

namespace pipe_test {

std::string unique_pipe_name() {
    // Atomic, so threads naming pipes at the same time still get distinct numbers.
    static std::atomic<unsigned> counter{0};
    return "\\\\.\\pipe\\kestrin\\test_pipe_" + std::to_string(platform::current_pid()) + "_" +
           std::to_string(counter++);
}

// With no backslash, find_last_of gives npos, npos + 1 wraps to 0, and the whole name comes back.
std::string leaf_of(const std::string &pipe_name) { return pipe_name.substr(pipe_name.find_last_of('\\') + 1); }

std::string PipeFolder::new_address() const { return platform::pipe_address(unique_pipe_name(), path()); }

platform::PipeInstance create(const std::string &address, platform::Status *why) {
    platform::PipeInstance instance;
    const platform::Status status = platform::PipeInstance::create(address, owner_policy(), &instance);
    if (why != nullptr) *why = status;
    return instance;
}

platform::PipeClient client(const std::string &address) { return platform::PipeClient(address, owner_policy()); }

ReadStatus read_once(platform::PipeInstance &server, char *buf, std::size_t max, std::size_t *got,
                     platform::Status *why) {
    bool done = false;
    const platform::Status status = server.read(buf, max, got, &done);
    if (why != nullptr) *why = status;
    if (!status.ok()) return ReadStatus::failed;
    return done ? ReadStatus::complete : ReadStatus::more_data;
}

std::vector<Chunk> read_message(platform::PipeInstance &server, std::size_t chunk, std::string *data) {
    std::vector<Chunk> reads;
    std::vector<char> buf(chunk + 1);
    for (;;) {
        std::size_t got = 0;
        const ReadStatus status = read_once(server, buf.data(), chunk, &got);
        reads.push_back({status, got});
        data->append(buf.data(), got);
        // A failed read also ends the loop. For example, 10000 bytes in 4095-byte reads give 4095,
        // 4095 and 1810.
        if (status != ReadStatus::more_data) return reads;
    }
}

// The && skips open when the wait fails.
bool connect_client(platform::PipeClient &client) { return client.wait(10000).ok() && client.open().ok(); }

bool send(platform::PipeClient &client, const std::string &text) {
    std::size_t written = 0;
    // A short write counts as failure even when the status is ok.
    return client.write(text.data(), text.size(), &written).ok() && written == text.size();
}

bool receive(platform::PipeClient &client, std::size_t max, std::string *text, platform::Status *why) {
    std::string buf(max, '\0');
    std::size_t got = 0;
    const platform::Status status = client.read(buf.data(), max, &got);
    if (why != nullptr) *why = status;
    // On failure *text keeps whatever it held before.
    if (!status.ok()) return false;
    *text = buf.substr(0, got);
    return true;
}

}  // namespace pipe_test
