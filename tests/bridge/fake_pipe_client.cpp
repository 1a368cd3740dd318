// The scripted client end of the pipe (see fake_pipe_client.h). It defines
// platform::PipeClient in place of the platform's, which the test program
// then does not take from the platform library.
#include "fake_pipe_client.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>

#include "pipe.h"

namespace fake_pipe {
namespace {

Script script;
Record rec;
std::size_t next_step = 0;

// Returns steps[next_step], or rest once past the end, and always advances; with steps {no_pipe,
// opens}, calls give no_pipe, opens, then rest.
Step take_step() {
    const Step s = next_step < script.steps.size() ? script.steps[next_step] : script.rest;
    ++next_step;
    return s;
}

}  // namespace

// Resets the record and the step index together with the script, so counts and step positions
// restart for each test.
void set_script(Script s) {
    script = std::move(s);
    rec = Record{};
    next_step = 0;
}

const Record &record() { return rec; }

}  // namespace fake_pipe

namespace platform {

struct PipeClient::Impl {
    std::string address;
    bool waited = false;  // a wait succeeded and its open is pending
    fake_pipe::Step step = fake_pipe::Step::no_pipe;
    bool open = false;
    std::size_t answered = 0;  // bytes of the answer already read
};

PipeClient::PipeClient(std::string address, const AccessPolicy &) : impl_(std::make_unique<Impl>()) {
    impl_->address = std::move(address);
}
PipeClient::~PipeClient() = default;
PipeClient::PipeClient(PipeClient &&) noexcept = default;
PipeClient &PipeClient::operator=(PipeClient &&) noexcept = default;

Status PipeClient::wait(unsigned /*timeout_ms*/) {
    ++fake_pipe::rec.waits;
    impl_->step = fake_pipe::take_step();
    // Only refused or opens count as waited, so after a no_pipe wait the next open takes a fresh
    // step.
    impl_->waited = impl_->step != fake_pipe::Step::no_pipe;
    return impl_->waited ? Status() : Status(Errc::no_endpoint);
}

Status PipeClient::open() {
    // Opening an already open client succeeds without counting an open or taking a step.
    if (impl_->open) return Status();
    ++fake_pipe::rec.opens;
    // An open after a successful wait reuses that wait's step; an open without one consumes the
    // next step itself.
    const fake_pipe::Step step = impl_->waited ? impl_->step : fake_pipe::take_step();
    impl_->waited = false;
    impl_->open = step == fake_pipe::Step::opens;
    if (impl_->open) return Status();
    return Status(step == fake_pipe::Step::refused ? Errc::other_user : Errc::no_endpoint);
}

Status PipeClient::write(const char *data, std::size_t size, std::size_t *written) {
    *written = 0;
    if (!impl_->open) return Status(Errc::invalid);
    fake_pipe::rec.written.append(data, size);
    *written = size;
    return Status();
}

Status PipeClient::read(char *buf, std::size_t max, std::size_t *got) {
    *got = 0;
    if (!impl_->open) return Status(Errc::invalid);
    const std::string &answer = fake_pipe::script.answer;
    *got = std::min(max, answer.size() - impl_->answered);
    std::memcpy(buf, answer.data() + impl_->answered, *got);
    impl_->answered += *got;
    return Status();
}

Status PipeClient::peer_pid(int *pid) const {
    *pid = 0;
    return Status(Errc::not_supported);
}

// Closing keeps the offset, so a reopened client continues the answer where it stopped.
void PipeClient::close() { impl_->open = false; }

const std::string &PipeClient::address() const { return impl_->address; }

}  // namespace platform
