// The JSON gemx writes: see gemx_json.h.
#include "gemx_json.h"

#include <cmath>
#include <cstdio>

#include "log_text.h"

namespace gemx {

std::string json_string(const std::string &value) {
    // Escaping runs in two steps: first the log's rule makes the text printable, then JSON's rule
    // is applied, so a backslash the first step writes is doubled by the second.
    const std::string printable = rendezvous::escape_log_text(value);
    std::string out = "\"";
    for (const char c : printable) {
        const auto byte = static_cast<unsigned char>(c);
        // Only the quote and the backslash need a backslash before them: a"b gives "a\"b".
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// The outermost object is open from the start, so first_ and closers_ each begin with one entry
// for it.
JsonWriter::JsonWriter() : out_("{"), first_{true}, closers_{'}'} {}

void JsonWriter::member(const char *key) {
    // A comma goes before every member but the first of the object or array open now.
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    // A null key writes no key, which is how array elements are written.
    if (key != nullptr) {
        out_ += '"';
        out_ += key;
        out_ += "\":";
    }
}

void JsonWriter::text(const char *key, const std::string &value) {
    member(key);
    out_ += json_string(value);
}

void JsonWriter::number(const char *key, std::int64_t value) {
    member(key);
    out_ += std::to_string(value);
}

void JsonWriter::real(const char *key, double value) {
    member(key);
    if (!std::isfinite(value)) {
        out_ += "null";
        return;
    }
    char text[64];
    // With six significant digits, 0.1234567 is written 0.123457 and 1e7 is written 1e+07.
    std::snprintf(text, sizeof text, "%.6g", value);
    out_ += text;
}

void JsonWriter::boolean(const char *key, bool value) {
    member(key);
    out_ += value ? "true" : "false";
}

void JsonWriter::null(const char *key) {
    member(key);
    out_ += "null";
}

void JsonWriter::open_object(const char *key) {
    member(key);
    out_ += '{';
    first_.push_back(true);
    closers_.push_back('}');
}

void JsonWriter::close_object() { close(); }

void JsonWriter::open_array(const char *key) {
    member(key);
    out_ += '[';
    first_.push_back(true);
    closers_.push_back(']');
}

void JsonWriter::close_array() { close(); }

void JsonWriter::close() {
    // The outermost object's entry is never popped, so a close call with nothing open does
    // nothing; finish writes that object's brace itself.
    if (closers_.size() <= 1) return;
    out_ += closers_.back();
    closers_.pop_back();
    first_.pop_back();
}

void JsonWriter::text_element(const std::string &value) { text(nullptr, value); }

void JsonWriter::real_element(double value) { real(nullptr, value); }

std::string JsonWriter::finish() {
    // Whatever a caller left open is closed in order.
    while (closers_.size() > 1) close();
    return out_ + "}\n";
}

}  // namespace gemx
