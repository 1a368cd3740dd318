// The log's rule for text: see log_text.h.
#include "log_text.h"

#include <cstdio>

#include "files.h"

namespace rendezvous {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence that begins at text[i], or
// 0 when none does there. Overlong forms, surrogates and code points past
// U+10FFFF are not well-formed.
std::size_t sequence_length(const std::string &text, std::size_t i) {
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = at(i);
    const std::size_t left = text.size() - i;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;  // the second byte's bounds
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length || at(i + 1) < low || at(i + 1) > high) return 0;
    for (std::size_t k = 2; k < length; ++k) {
        if (!continuation(at(i + k))) return 0;
    }
    return length;
}

void append_escaped(std::string *out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    *out += "\\x";
    *out += digits[c >> 4];
    *out += digits[c & 0x0F];
}

}  // namespace

std::string escape_log_text(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequence_length(text, i);
        if (length == 0) {
            append_escaped(&out, c);
            ++i;
        } else if (length == 1) {
            if (c < 0x20 || c == 0x7F) {
                append_escaped(&out, c);
            } else {
                out += static_cast<char>(c);
            }
            ++i;
        } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            // U+0080-U+009F: a C1 control in its UTF-8 form.
            append_escaped(&out, c);
            append_escaped(&out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

std::string log_stamp_now() {
    const platform::UtcTime t = platform::utc_now();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                  t.second);
    return stamp;
}

std::string log_stamp_at(std::int64_t ms) {
    // The civil date of a count of days since 1970-01-01, by the
    // proleptic Gregorian calendar's 400-year eras.
    std::int64_t seconds = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
    std::int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const std::int64_t of_day = seconds - days * 86400;
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t of_era = days - era * 146097;
    const std::int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
    const std::int64_t day_of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t month_index = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * month_index + 2) / 5 + 1;
    const std::int64_t month = month_index < 10 ? month_index + 3 : month_index - 9;
    const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(year),
                  static_cast<int>(month), static_cast<int>(day), static_cast<int>(of_day / 3600),
                  static_cast<int>(of_day % 3600 / 60), static_cast<int>(of_day % 60));
    return stamp;
}

std::size_t utf8_cut(const std::string &text, std::size_t max) {
    if (text.size() <= max) return text.size();
    std::size_t n = max;
    // Back to the start of the sequence the cut falls in (at most three
    // bytes back: no sequence is longer than four).
    for (int k = 0; k < 3 && n > 0 && continuation(static_cast<unsigned char>(text[n])); ++k) --n;
    return n;
}

std::size_t utf8_start(const std::string &text, std::size_t at) {
    std::size_t n = at;
    for (int k = 0; k < 3 && n < text.size() && continuation(static_cast<unsigned char>(text[n])); ++k) ++n;
    return n < text.size() ? n : text.size();
}

}  // namespace rendezvous
