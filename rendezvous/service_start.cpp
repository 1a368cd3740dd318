// Starting the service and hearing how its start went: what the service
// says on its start-up channel, what its starter makes of it, and the
// record of a failed start that calls waiting meanwhile share.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "files.h"
#include "processes.h"
#include "rendezvous.h"

namespace rendezvous {

namespace {

// The words of the channel: the service's own reason, and the service that
// serves in its place.
const char kReasonKey[] = "STATUS=";
const char kServedByKey[] = "MAINPID=";

const char kFailedStartName[] = "gemx_pkl_service.failed-start";
const std::size_t kFailedStartReadLimit = 4096;

// The longest reason passed on: a program that is no service may say
// anything.
const std::size_t kReasonLimit = 1024;

bool starts_with(const std::string &text, const char *prefix) { return text.rfind(prefix, 0) == 0; }

// text with every control character written as \xNN, cut at kReasonLimit
// bytes: a reason ends up in a terminal line and a trace line.
std::string printable(const std::string &text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
        if (out.size() >= kReasonLimit) break;
    }
    return out;
}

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
    if (!own.empty()) return printable(own);
    if (!last.empty()) return printable(last) + " (" + outcome.how_ended + ")";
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

std::string failed_start_path(const ServicePlace &place) {
    return place.folder + platform::kPathSeparator + kFailedStartName;
}

}  // namespace

ServiceStart start_service(const std::string &program) {
    ServiceStart start;
    platform::StartOutcome outcome;
    const platform::Status launched =
        platform::launch_and_await_start(program, kStartChannelVariable, kServiceStartWaitMs, &outcome);
    if (!launched.ok()) {
        start.outcome = ServiceStart::Outcome::not_launched;
        start.reason = printable(launched.message());
        return start;
    }
    start.pid = outcome.pid;
    switch (outcome.kind) {
        case platform::StartOutcome::Kind::ready: start.outcome = ServiceStart::Outcome::serving; return start;
        case platform::StartOutcome::Kind::no_word: start.outcome = ServiceStart::Outcome::no_word; return start;
        case platform::StartOutcome::Kind::ended: break;
    }
    // One that found the pipe held by another live server of this user
    // (which it checked) has handed the pid file to it: that one serves
    // the pipe, and the call goes there, whichever program it runs (an
    // older one renamed aside, say, still handing over).
    const int serving = served_by(outcome);
    std::string image;
    if (serving > 0 && platform::process_image_path(serving, &image).ok()) {
        start.outcome = ServiceStart::Outcome::another_serves;
        start.pid = serving;
        return start;
    }
    start.outcome = ServiceStart::Outcome::ended;
    start.reason = reason_from(outcome);
    return start;
}

platform::StartChannel take_start_channel() { return platform::StartChannel::take(kStartChannelVariable); }

void report_serving(platform::StartChannel &channel) { channel.ready(); }

void report_start_failed(platform::StartChannel &channel, const std::string &reason) {
    channel.say(kReasonKey + reason);
    channel.close();
}

void report_another_serves(platform::StartChannel &channel, int pid, const std::string &reason) {
    channel.say(kServedByKey + std::to_string(pid));
    channel.say(kReasonKey + reason);
    channel.close();
}

std::int64_t start_clock_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

platform::Status record_failed_start(const ServicePlace &place, const std::string &reason) {
    const std::string path = failed_start_path(place);
    std::string text = "at " + std::to_string(start_clock_ms()) + "\nreason ";
    for (const char c : reason) text += c == '\n' || c == '\r' ? ' ' : c;
    text += "\n";
    const std::string temp = path + "." + std::to_string(platform::current_pid()) + ".tmp";
    return platform::replace_file(path, temp, text);
}

bool recent_failed_start(const ServicePlace &place, std::int64_t since_ms, std::string *reason) {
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
    if (at < since_ms || why.empty()) return false;
    *reason = printable(why);
    return true;
}

}  // namespace rendezvous
