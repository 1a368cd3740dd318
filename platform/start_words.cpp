// The rules a start-up channel's words keep, and the words for its wait, the
// same on every system.
#include "processes.h"

namespace platform {

bool valid_start_words(const StartWords &words) {
    return !words.variable.empty() && words.variable.find('=') == std::string::npos && !words.ready_line.empty() &&
           words.ready_line.size() <= kStartReadyLimit && words.ready_line.find_first_of("\r\n") == std::string::npos;
}

std::string wait_text(unsigned ms) {
    if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
    return std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100) + " s";
}

}  // namespace platform
