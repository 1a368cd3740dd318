// Starting the service and hearing how its start went: what the service
// says on its start-up channel, what its starter makes of it, and the
// record of a failed start that calls waiting meanwhile share.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "files.h"
#include "log_text.h"
#include "processes.h"
#include "service_control.h"
#include "service_verdict.h"

namespace rendezvous {

namespace {

// The words of the channel: the service's own reason, and the service that
// serves in its place.
const char kReasonKey[] = "STATUS=";
const char kServedByKey[] = "MAINPID=";

const std::size_t kFailedStartReadLimit = 4096;

// The longest reason passed on: a program that is no service may say
// anything.
const std::size_t kReasonLimit = 1024;

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// A reason as a terminal line and a trace line may show it: cut at
// kReasonLimit bytes between characters, then written by the log's rule.
std::string shown(const std::string &text) { return escape_log_text(text.substr(0, utf8_cut(text, kReasonLimit))); }

// Why the start went as it did, from what the program said: its own
// reason when it gave one, else the last line it wrote (the system's
// loader's, say), with how it ended.
std::string reason_from(const platform::StartOutcome &outcome) {
    std::string own, last;
    std::istringstream lines(outcome.said);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (starts_with(line, kReasonKey)) {
            own = line.substr(sizeof kReasonKey - 1);
        } else if (!starts_with(line, kServedByKey) && line.find_first_not_of(" \t") != std::string::npos) {
            last = line;
        }
    }
    if (!own.empty()) return shown(own);
    if (!last.empty()) return shown(last) + " (" + outcome.how_ended + ")";
    return "it ended before it served (" + outcome.how_ended + ")";
}

// The service that said another one serves in its place: that one's id,
// 0 when it said nothing of the kind.
int served_by(const platform::StartOutcome &outcome) {
    std::istringstream lines(outcome.said);
    std::string line;
    while (std::getline(lines, line)) {
        if (starts_with(line, kServedByKey)) return std::atoi(line.c_str() + sizeof kServedByKey - 1);
    }
    return 0;
}

}  // namespace

const platform::StartWords &start_words() {
    static const platform::StartWords words{"KESTRIN_GEMX_START_CHANNEL", "READY=1"};
    return words;
}

ServiceStart start_service(const std::string &program, const ServicePlace &place) {
    ServiceStart start;
    platform::StartOutcome outcome;
    const platform::Status launched =
        platform::launch_and_await_start(program, start_words(), kServiceStartWaitMs, &outcome);
    if (!launched.ok()) {
        start.outcome = ServiceStart::Outcome::not_launched;
        start.reason = shown(launched.message());
        return start;
    }
    start.pid = outcome.pid;
    switch (outcome.kind) {
        case platform::StartOutcome::Kind::ready: start.outcome = ServiceStart::Outcome::serving; return start;
        case platform::StartOutcome::Kind::timed_out:
            start.outcome = ServiceStart::Outcome::ended;
            start.reason = "it did not say it serves within " + platform::wait_text(kServiceStartWaitMs) +
                           ", and was ended";
            return start;
        case platform::StartOutcome::Kind::ended: break;
    }
    // One that found the pipe held by a service it does not take over from
    // has handed the pid file to it: the call goes there, whichever program
    // it runs (an older one renamed aside, say, still handing over).
    const int serving = served_by(outcome);
    Standing standing = Standing::not_ours;
    if (serving > 0 &&
        (!judge_process(serving, place, this_installation(), ProcessEvidence::Look::quick, &standing, Known::yes)
              .ok() ||
         standing != Standing::not_ours)) {
        start.outcome = ServiceStart::Outcome::another_serves;
        start.pid = serving;
        return start;
    }
    start.outcome = ServiceStart::Outcome::ended;
    start.reason = reason_from(outcome);
    return start;
}

platform::StartChannel take_start_channel() { return platform::StartChannel::take(start_words()); }

void report_serving(platform::StartChannel &channel) { channel.ready(); }

void report_start_failed(platform::StartChannel &channel, const std::string &reason) {
    channel.say(kReasonKey + one_line(reason));
    channel.close();
}

void report_another_serves(platform::StartChannel &channel, int pid, const std::string &reason) {
    channel.say(kServedByKey + std::to_string(pid));
    channel.say(kReasonKey + one_line(reason));
    channel.close();
}

std::int64_t start_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

platform::Status record_failed_start(const ServicePlace &place, const std::string &reason) {
    const std::string path = failed_start_path(place);
    const std::string text = "at " + std::to_string(start_clock_ms()) + "\nreason " + one_line(reason) + "\n";
    return platform::replace_file(path, temporary_path(path), text);
}

bool last_failed_start(const ServicePlace &place, std::int64_t *at_ms, std::string *reason) {
    std::string text;
    if (!platform::read_regular_file(failed_start_path(place), kFailedStartReadLimit, &text).ok()) return false;
    std::istringstream lines(text);
    std::string line;
    std::int64_t at = -1;
    std::string why;
    while (std::getline(lines, line)) {
        if (starts_with(line, "at ")) at = std::strtoll(line.c_str() + 3, nullptr, 10);
        if (starts_with(line, "reason ")) why = line.substr(7);
    }
    if (at < 0 || why.empty()) return false;
    *at_ms = at;
    *reason = shown(why);
    return true;
}

bool recent_failed_start(const ServicePlace &place, std::int64_t since_ms, std::string *reason) {
    std::int64_t at = 0;
    std::string why;
    if (!last_failed_start(place, &at, &why) || at < since_ms) return false;
    *reason = why;
    return true;
}

}  // namespace rendezvous
