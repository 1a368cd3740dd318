// Tag extraction and decimal conversion shared by both ends of the pipe.
#include "gemx_protocol.h"

#include <cstddef>
#include <cstring>

// NOLINTNEXTLINE(performance-unnecessary-value-param): the texts are copies the callee owns.
bool extract_tagged(std::string text, std::string start_tag, std::string end_tag, std::string &out) {
    // Cleared first so each missing-tag return leaves out empty. Because text is a copy, this does
    // not erase the text being searched when out is that same variable.
    out.clear();
    const std::size_t s = text.find(start_tag);
    // The end tag is searched from the beginning as well, not from after the
    // start tag: the first end tag anywhere ends the field.
    const std::size_t e = text.find(end_tag);
    if (s == std::string::npos || e == std::string::npos) {
        return true;
    }
    // Example: text "<a>7<b>" with tags "<a>" and "<b>" gives s 0, b 3 and e 4, so out is "7".
    const std::size_t b = s + start_tag.size();
    if (e >= b) {
        out = text.substr(b, e - b);
    } else {
        // Reached when the first end tag lies before b: in "<b><a>7", e is 0 and b is 6, so out is
        // "7".
        out = text.substr(b);
    }
    return false;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

}  // namespace

int convert_decimal(const std::string &text, std::int32_t *value) {
    std::size_t i = 0;
    while (i < text.size() && is_space(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The magnitude is kept in 64 bits and capped just above the largest
    // one allowed, so any number of digits neither overflows nor wraps.
    const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
    std::int64_t magnitude = 0;
    bool any_digit = false;
    bool too_large = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        any_digit = true;
        if (!too_large) {
            magnitude = magnitude * 10 + (text[i] - '0');
            // Once past limit the magnitude stops growing, while later digits are still consumed.
            // "-2147483648" reaches exactly the limit and is accepted; "2147483648" exceeds it and
            // gives 1.
            too_large = magnitude > limit;
        }
    }
    // Characters after the digits are never examined, so "12 34" gives 12. A lone sign, or "--5",
    // reads no digit and fails.
    if (!any_digit || too_large) {
        return 1;
    }
    *value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return 0;
}

std::string service_pipe_name(const std::string &base_name, const std::string &login_name) {
    return base_name + login_name;
}

std::string service_pipe_name(const std::string &login_name) { return service_pipe_name(pipe_base_name, login_name); }

// strcmp makes the match case-sensitive, so "Deliver" finds nothing.
const gemx_operation_entry *find_operation(const char *name) {
    if (name == nullptr) return nullptr;
    for (const gemx_operation_entry &op : gemx_operations) {
        if (std::strcmp(op.name, name) == 0) return &op;
    }
    return nullptr;
}

const char *operation_name(std::int32_t id) {
    for (const gemx_operation_entry &op : gemx_operations) {
        if (op.id == id) return op.name;
    }
    return nullptr;
}

// Example: op 1, args "x" and a null cwd give
// "<request_start><op_id_start>1<op_id_end><args_start>x<args_end><request_end>".
std::string build_request(std::int32_t op_id, const char *args, const char *cwd) {
    std::string request;
    request += request_start_tag;
    request += op_id_start_tag;
    request += std::to_string(op_id);
    request += op_id_end_tag;
    request += args_start_tag;
    request += args ? args : "";
    request += args_end_tag;
    // Without the cwd tags, parse_request reads the op id and args and then reports no_cwd.
    if (cwd != nullptr) {
        request += cwd_start_tag;
        request += cwd;
        request += cwd_end_tag;
    }
    request += request_end_tag;
    return request;
}

request_fault parse_request(const std::string &message, gemx_request *request) {
    std::string content;
    if (extract_tagged(message, request_start_tag, request_end_tag, content)) return request_fault::no_request;
    std::string op_text;
    // The conversion runs only when the tags were found, and either failure gives bad_op_id.
    // Trailing text, as in "5x", still converts to 5.
    if (extract_tagged(content, op_id_start_tag, op_id_end_tag, op_text) ||
        convert_decimal(op_text, &request->op_id) != 0) {
        return request_fault::bad_op_id;
    }
    // Each part is sought within content only, so tags outside the request tags are ignored; a
    // failed extraction leaves that field empty.
    if (extract_tagged(content, args_start_tag, args_end_tag, request->args)) return request_fault::no_args;
    if (extract_tagged(content, cwd_start_tag, cwd_end_tag, request->cwd)) return request_fault::no_cwd;
    return request_fault::request_ok;
}

std::string build_response(std::int32_t result) {
    std::string response = response_start_tag;
    response += std::to_string(result);
    response += response_end_tag;
    return response;
}

response_fault parse_response(const std::string &response, std::int32_t *result) {
    std::string value;
    if (extract_tagged(response, response_start_tag, response_end_tag, value)) return response_fault::no_response;
    // Checked apart from convert_decimal, which would also reject empty text, so the caller can
    // tell empty_value from bad_value.
    if (value.empty()) return response_fault::empty_value;
    std::int32_t converted = 0;
    // Converted into a local so *result stays untouched on bad_value.
    if (convert_decimal(value, &converted) != 0) return response_fault::bad_value;
    *result = converted;
    return response_fault::response_ok;
}
