#include "pipe_test_server.h"

#include <utility>

#include "user_pipe.h"

namespace bridge_test {

TestServer::TestServer(const std::string &pipe_name, Reply reply, std::string answer)
    : name_(pipe_name), reply_(reply), answer_(std::move(answer)),
      instance_(kestrin_test::user_pipe_instance(pipe_name)) {
    created_ = instance_.valid();
    if (created_) thread_ = std::thread(&TestServer::serve, this);
}

TestServer::~TestServer() { finish(); }

const std::string &TestServer::request() {
    finish();
    return request_;
}

// Reads the whole request, answers as asked and ends the connection.
void TestServer::serve() {
    if (!instance_.connect().ok()) return;
    connected_ = true;
    char buf[4096];
    for (;;) {
        std::size_t got = 0;
        bool done = false;
        const platform::Status status = instance_.read(buf, sizeof buf, &got, &done);
        request_.append(buf, got);
        if (!status.ok() || done) break;
    }
    if (reply_ == Reply::answer) {
        // The client's side of the exchange shows whether this worked.
        (void)instance_.write(answer_.data(), answer_.size());
        (void)instance_.flush();
    }
    // The client's side of the exchange shows whether this worked.
    (void)instance_.disconnect();
    instance_.close();
}

// A server still waiting for its client gets one that connects and goes,
// so its thread can end.
void TestServer::finish() {
    if (!thread_.joinable()) return;
    if (!connected_) {
        platform::PipeClient poke = kestrin_test::user_pipe_client(name_);
        // Only the connection attempt matters here; its outcome shows elsewhere.
        (void)poke.open();
    }
    thread_.join();
}

PauseLog &pause_log() {
    static PauseLog log;
    return log;
}

bool recording_pause(unsigned int seconds, const std::function<bool()> & /*pipe_ready*/) {
    PauseLog &log = pause_log();
    log.seconds.push_back(seconds);
    if (log.on_pause) log.on_pause(log.seconds.size());
    return false;
}

}  // namespace bridge_test
