// User messages on standard output, or to the handler a program sets.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "veyraks.h"

namespace {

std::atomic<imsg_handler_t> message_handler{nullptr};

// The finished text of a level 7 message: format filled in from ap.
std::string formatted(const char *format, va_list ap) {
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(nullptr, 0, format, again);
    va_end(again);
    if (n < 0) return std::string();
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(&text[0], text.size(), format, ap);
    text.resize(static_cast<std::size_t>(n));
    return text;
}

}  // namespace

extern "C" void imsg_set_handler(imsg_handler_t handler) { message_handler.store(handler); }

extern "C" void imsg_print(int level, const char *text, ...) {
    if (!text) return;
    const imsg_handler_t handler = message_handler.load();
    if (level != 7) {
        // A finished text is passed on as it is, so a "%" that came from
        // user input is never taken for a conversion.
        if (handler) {
            handler(level, text);
        } else {
            std::fputs(text, stdout);
            std::fflush(stdout);
        }
        return;
    }
    // Level 7: text is a printf format; the first further argument is a
    // message code (-1 for none), the rest fill the format.
    va_list ap;
    va_start(ap, text);
    (void)va_arg(ap, int);
    if (handler) {
        try {
            const std::string message = formatted(text, ap);
            handler(level, message.c_str());
        } catch (...) {
            // No memory for the text: the message is lost, not the call.
        }
    } else {
        std::vfprintf(stdout, text, ap);
        std::fflush(stdout);
    }
    va_end(ap);
}
