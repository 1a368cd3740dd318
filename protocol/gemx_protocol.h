// The request protocol shared by the launcher service and the bridge: the
// names both sides form alike, the ten message tags, the routine that reads
// a tagged field out of a message, and the decimal conversion of the
// operation id and of the result. Both deliverables compile this one unit,
// so the two ends agree byte for byte.
//
// Request: "<request_start>" "<op_id_start>" id "<op_id_end>"
//          "<args_start>" argument string "<args_end>"
//          ["<cwd_start>" client cwd "<cwd_end>"] "<request_end>"
// Response: "<response_start>" result "<response_end>"
// Numbers are printed as printf "%d" prints a signed 32-bit integer. No
// separators, no length prefix, no terminating NUL.
#pragma once

#include <cstdint>
#include <string>

// The pid file of the running service, in the user's temporary directory.
// These two names are what both deliverables share; the rendezvous
// (service_place.h) alone turns them into paths and addresses.
inline constexpr char pid_file_name[] = "gemx_pkl_service.pid";

// The service pipe's name without the login name that completes it.
inline constexpr char pipe_base_name[] = "\\\\.\\pipe\\vomar\\orvane\\kestrin\\gemx_pkl_service_pipe_request";

inline constexpr char request_start_tag[] = "<request_start>";
inline constexpr char request_end_tag[] = "<request_end>";
inline constexpr char op_id_start_tag[] = "<op_id_start>";
inline constexpr char op_id_end_tag[] = "<op_id_end>";
inline constexpr char args_start_tag[] = "<args_start>";
inline constexpr char args_end_tag[] = "<args_end>";
inline constexpr char cwd_start_tag[] = "<cwd_start>";
inline constexpr char cwd_end_tag[] = "<cwd_end>";
inline constexpr char response_start_tag[] = "<response_start>";
inline constexpr char response_end_tag[] = "<response_end>";

// Operation ids carried in a request.
enum gemx_operation_id : std::int32_t {
    gemx_op_none = 0,
    gemx_op_deliver = 1,
    gemx_op_find_merge = 2,
    gemx_op_history = 3,
    gemx_op_rebase = 4,
    gemx_op_update = 5,
    gemx_op_vtree = 6,
};

// The operation table: every id the service dispatches, with the name the
// service's adapter and the command-line client give it ("noop" for id 0).
struct gemx_operation_entry {
    gemx_operation_id id;
    const char *name;
};
inline constexpr gemx_operation_entry gemx_operations[] = {
    {gemx_op_none, "noop"},       {gemx_op_deliver, "deliver"}, {gemx_op_find_merge, "find_merge"},
    {gemx_op_history, "history"}, {gemx_op_rebase, "rebase"},   {gemx_op_update, "update"},
    {gemx_op_vtree, "vtree"},
};

// The entry of the table named name (compared exactly); null when no
// operation has that name.
const gemx_operation_entry *find_operation(const char *name);

// The name of the operation with id; null when no operation has it.
const char *operation_name(std::int32_t id);

// Reads the field between start_tag and end_tag out of text.
// Both tags are looked for from the beginning of text, and the first
// occurrence of each counts. When the end tag lies at or after the end of
// the start tag, out gets the characters between them (empty for adjacent
// tags); when it lies before, out gets everything after the start tag.
// Returns false when both tags were found (out holds the field), true when
// either is missing (out is then empty). The arguments are copies, so out
// may be the caller's text variable itself.
bool extract_tagged(std::string text, std::string start_tag, std::string end_tag, std::string &out);

// Converts decimal text to a signed 32-bit integer: skips leading blanks,
// tabs, line feeds, vertical tabs, form feeds and carriage returns, accepts
// one "+" or "-", then reads digits up to the first non-digit and ignores
// the rest ("4abc" and "4\n" give 4, "0x10" gives 0). Returns 0 with the
// number in *value; returns 1 (leaving *value alone) when no digit was read
// or the number lies outside -2147483648 to 2147483647.
int convert_decimal(const std::string &text, std::int32_t *value);

// The service pipe name: base_name followed directly by login_name, the
// text sysutl_myloginname gives. Service and bridge both form it this way.
std::string service_pipe_name(const std::string &base_name, const std::string &login_name);

// The service pipe name from pipe_base_name and login_name.
std::string service_pipe_name(const std::string &login_name);

// ---- the two messages ----------------------------------------------------------
//
// Both ends build and read the messages here and nowhere else. Reading
// reports which part was missing or wrong rather than only that something
// was, so each end can say why in its own words.

// A request taken apart.
struct gemx_request {
    std::int32_t op_id = 0;
    std::string args;
    std::string cwd;
};

// The part of a request that could not be read, in the order the parts are
// read: the request tags, then the operation id (missing or no number), the
// argument string, the client cwd. request_ok when every part was read.
enum class request_fault { request_ok, no_request, bad_op_id, no_args, no_cwd };

// The request text for op_id and args (null is taken as empty), with the
// cwd field only when cwd is not null.
std::string build_request(std::int32_t op_id, const char *args, const char *cwd);

// Takes message apart: each part is looked for in the request content
// (the text between the request tags), from its beginning. On request_ok
// *request holds every part; otherwise the parts read before the failing
// one.
request_fault parse_request(const std::string &message, gemx_request *request);

// The response text for result.
std::string build_response(std::int32_t result);

// What was wrong with a response: no response tags, an empty value, or a
// value that is no number in the 32-bit range. response_ok when *result
// holds the answer.
enum class response_fault { response_ok, no_response, empty_value, bad_value };

// Reads the result out of response; *result is left alone unless
// response_ok.
response_fault parse_response(const std::string &response, std::int32_t *result);
