// The log's rule for text: see log_text.h.
#include "log_text.h"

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
