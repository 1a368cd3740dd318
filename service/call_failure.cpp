// The record of why a call failed, one per serving thread.
#include "call_failure.h"

#include <cstdarg>
#include <cstdio>

#include "gemxapis.h"
#include "log_text.h"
#include "service_log.h"
#include "service_place.h"
#include "veyraks.h"

namespace {

// How much of the parsers' messages a call keeps.
const std::size_t kMessageLimit = 512;

struct CallRecord {
    const char *operation = nullptr;
    std::string failure;
    std::string parser_messages;
};

thread_local CallRecord record;

// The parsers' messages go to the thread's record; a message past the
// limit is cut, and line ends become blanks.
void keep_message(int /*level*/, const char *text) {
    std::string &kept = record.parser_messages;
    if (kept.size() >= kMessageLimit) return;
    kept += rendezvous::one_line(std::string(text).substr(0, kMessageLimit - kept.size()));
}

// The messages the parsers printed on this thread since its record was
// last emptied, on one line; empty when none. The record keeps none after.
std::string take_parser_messages() {
    std::string messages;
    messages.swap(record.parser_messages);
    while (!messages.empty() && messages.back() == ' ') messages.pop_back();
    return messages;
}

}  // namespace

void forget_call_record() {
    record.operation = nullptr;
    record.failure.clear();
    record.parser_messages.clear();
}

void note_call_operation(const char *name) { record.operation = name; }

void note_call_failure(const char *format, ...) {
    if (!record.failure.empty()) return;
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return;
    record.failure = text;
    // Cut short, the reason ends at a character's start.
    if (static_cast<std::size_t>(n) >= sizeof text) {
        record.failure.resize(rendezvous::utf8_cut(record.failure, record.failure.size() - 1));
    }
}

std::string shown_path(const char *pathname) {
    std::string path = pathname ? pathname : "";
    if (path.size() <= 200) return path;
    // Both ends are cut at a character's start, never inside one.
    return path.substr(0, rendezvous::utf8_cut(path, 96)) + "..." +
           path.substr(rendezvous::utf8_start(path, path.size() - 96));
}

void note_api_failure(int result, const char *pathname) {
    if (pathname) {
        note_call_failure("the operations API answered %d for \"%s\" (%s)", result, shown_path(pathname).c_str(),
                          gemx_api_result_text(result));
    } else {
        note_call_failure("the operations API answered %d (%s)", result, gemx_api_result_text(result));
    }
}

void note_selector_failure(int result, const char *selector) {
    note_call_failure("the operations API answered %d for the object selector \"%s\" (%s)", result,
                      shown_path(selector).c_str(), gemx_api_result_text(result));
}

void note_parse_failure(int result) {
    const std::string messages = take_parser_messages();
    if (messages.empty()) {
        note_call_failure("the arguments were refused (parser result %d)", result);
    } else {
        note_call_failure("the arguments were refused: %s", messages.c_str());
    }
}

void log_call_failure(int caller) {
    const char *operation = record.operation ? record.operation : "a call";
    const char *why = record.failure.empty() ? "no reason was noted" : record.failure.c_str();
    if (caller > 0) {
        log_event("caller %d: %s failed: %s", caller, operation, why);
    } else {
        log_event("caller unknown: %s failed: %s", operation, why);
    }
    forget_call_record();
}

void keep_parser_messages() { imsg_set_handler(keep_message); }
