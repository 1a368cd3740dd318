// gemx log: see gemx_log.h.
#include "gemx_log.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "files.h"
#include "log_text.h"

namespace gemx {

namespace {

// The first piece of a file's end that is read; doubled until it holds the
// lines asked for or the whole file.
constexpr std::size_t kFirstPiece = std::size_t{64} * 1024;

// The most of one file that is held at once: past this, the lines asked
// for are taken from the end that fits.
constexpr std::size_t kMostRead = std::size_t{64} * 1024 * 1024;

// The last count lines of the file at path, reading more of its end until
// it has them or has read it all. not_found leaves *lines empty.
platform::Status file_last_lines(const std::string &path, std::size_t count, std::vector<std::string> *lines) {
    lines->clear();
    for (std::size_t piece = kFirstPiece;; piece *= 2) {
        std::string text;
        std::uint64_t size = 0;
        platform::Status read = platform::read_regular_file_end(path, piece, &text, &size);
        if (!read.ok()) return read;
        const bool whole = size <= text.size();
        *lines = last_lines(text, count, !whole);
        if (whole || lines->size() >= count || piece >= kMostRead) return platform::Status();
    }
}

}  // namespace

bool parse_line_count(const char *word, std::size_t *count) {
    if (word == nullptr || *word == '\0') return false;
    std::size_t value = 0;
    for (const char *c = word; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        const std::size_t digit = static_cast<std::size_t>(*c - '0');
        if (value > (std::numeric_limits<std::size_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *count = value;
    return true;
}

std::vector<std::string> last_lines(const std::string &text, std::size_t count, bool from_middle) {
    std::vector<std::string> lines;
    // Walk back from the end: a line is what lies between two line feeds.
    std::size_t end = text.size();
    if (end > 0 && text[end - 1] == '\n') --end;
    while (lines.size() < count && !text.empty()) {
        const std::size_t feed = end == 0 ? std::string::npos : text.rfind('\n', end - 1);
        // The piece's first line may begin before the piece does.
        if (feed == std::string::npos && from_middle) break;
        const std::size_t start = feed == std::string::npos ? 0 : feed + 1;
        lines.push_back(text.substr(start, end - start));
        if (feed == std::string::npos) break;
        end = feed;
    }
    std::reverse(lines.begin(), lines.end());
    return lines;
}

bool read_last_lines(const std::string &path, const std::string &previous, std::size_t count, LogRead *read,
                     std::string *error) {
    *read = LogRead();
    const platform::Status current = file_last_lines(path, count, &read->lines);
    if (!current.ok() && current.code() != platform::Errc::not_found) {
        *error = current.message();
        return false;
    }
    read->found = current.ok();
    if (read->lines.size() < count) {
        std::vector<std::string> older;
        if (file_last_lines(previous, count - read->lines.size(), &older).ok()) {
            read->found = true;
            read->lines.insert(read->lines.begin(), older.begin(), older.end());
        }
    }
    return true;
}

std::string printable(const std::string &line) { return rendezvous::escape_log_text(line); }

bool call_failure_of(const std::string &line, int caller, const std::string &since, std::string *reason) {
    // The stamp, "YYYY-MM-DDTHH:MM:SSZ", orders as text.
    constexpr std::size_t kStampLength = 20;
    if (line.size() < kStampLength || line.compare(0, kStampLength, since) < 0) return false;
    const std::string mark = "] caller " + std::to_string(caller) + ": ";
    const std::size_t at = line.find(mark, kStampLength);
    if (at == std::string::npos || line.find(']', kStampLength) != at) return false;
    const std::size_t failed = line.find(" failed: ", at + mark.size());
    if (failed == std::string::npos) return false;
    *reason = line.substr(failed + 9);
    return true;
}

bool find_call_failure(const std::string &path, const std::string &previous, int caller, const std::string &since,
                       std::string *reason) {
    LogRead read;
    std::string error;
    if (!read_last_lines(path, previous, kCallLineSearch, &read, &error)) return false;
    for (auto line = read.lines.rbegin(); line != read.lines.rend(); ++line) {
        if (call_failure_of(*line, caller, since, reason)) return true;
    }
    return false;
}

}  // namespace gemx
