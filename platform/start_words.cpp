// The rules a start-up channel's words keep, the same on every system.
#include "processes.h"

namespace platform {

bool valid_start_words(const StartWords &words) {
    return !words.variable.empty() && words.variable.find('=') == std::string::npos && !words.ready_line.empty() &&
           words.ready_line.size() <= kStartReadyLimit && words.ready_line.find_first_of("\r\n") == std::string::npos;
}

}  // namespace platform
