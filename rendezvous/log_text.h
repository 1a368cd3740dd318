// The one rule for text in the service's log, which gemx also applies to
// whatever it prints from the files it shares with the service.
//
// The log is UTF-8 text, one event a line. A line holds the time, the
// service's pid and the event's words; a failing call's line names its
// operation and its reason, which may quote the texts of the call that the
// reason is about: the one pathname that failed (as resolved against the
// caller's directory, so the directory's name shows), the one option word
// or operand a parser refused, or an object selector as the caller gave it
// (never resolved as a pathname). Nothing else of a call (its other
// words, the rest of its argument string) reaches the log.
//
// Escaping: every byte that is a C0 control (0x00-0x1F, the line end and
// tab included), DEL (0x7F), part of a C1 control (U+0080-U+009F, which
// some terminals obey) or not part of well-formed UTF-8 is written as
// "\xNN", two upper-case hexadecimal digits. Every other byte, a
// backslash included, is itself. So one line is one event, and no byte of
// a line can act on a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rendezvous {

// text with the bytes above written as "\xNN".
std::string escape_log_text(const std::string &text);

// The stamp a line of the log begins with: the time now in UTC,
// "YYYY-MM-DDTHH:MM:SSZ". Stamps order as texts do.
std::string log_stamp_now();

// The stamp of the moment ms milliseconds after the epoch, in the same
// form.
std::string log_stamp_at(std::int64_t ms);

// The length of the longest start of text, at most max bytes, that does
// not end inside a UTF-8 sequence (text's length when it fits).
std::size_t utf8_cut(const std::string &text, std::size_t max);

// The first position at or after at where no UTF-8 sequence continues
// (text's length at most): where a text's end may start when it is cut
// from the front.
std::size_t utf8_start(const std::string &text, std::size_t at);

}  // namespace rendezvous
