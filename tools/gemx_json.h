// The JSON gemx writes for scripts and editors (status --json, doctor
// --json): one object, written member by member in order. Every text is
// first made printable by the log's rule (control characters, DEL, C1
// controls and bytes that are not UTF-8 as "\xNN"), so that what comes
// from files and processes is valid UTF-8, and then escaped as JSON
// requires ("\"", "\\", and "\uNNNN" for anything else below 0x20).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace gemx {

class JsonWriter {
public:
    JsonWriter();

    // Members of the object open now: a key and its value. Keys are the
    // program's own words, written as they are.
    void text(const char *key, const std::string &value);
    void number(const char *key, std::int64_t value);
    // A real number, with up to six significant digits after the point
    // that matter; a value that is no number (NaN, infinite) is null.
    void real(const char *key, double value);
    void boolean(const char *key, bool value);
    void null(const char *key);

    // An object or array as a member (key) or, inside an array, as an
    // element (key null); closed by the matching close call.
    void open_object(const char *key);
    void close_object();
    void open_array(const char *key);
    void close_array();

    // An element of the array open now.
    void text_element(const std::string &value);
    void real_element(double value);

    // The whole text, the outermost object closed, and a line end.
    std::string finish();

private:
    void member(const char *key);
    void close();

    std::string out_;
    std::vector<bool> first_;    // per open object or array: no member yet
    std::vector<char> closers_;  // per open object or array: what closes it
};

// value as a JSON string, quotes included, by the rule above.
std::string json_string(const std::string &value);

}  // namespace gemx
