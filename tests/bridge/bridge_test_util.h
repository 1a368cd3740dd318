// Helpers of the bridge and client tests: the user's private temporary
// directory as the bridge finds it, and reading the bridge's trace logs
// and the probes' output. The OS helpers are the shared ones
// (test_common.h, test_process.h), named here as these tests use them.
#pragma once

#include <string>
#include <vector>

#include "test_common.h"
#include "test_process.h"

namespace bridge_test {

// ---- the shared OS helpers -------------------------------------------------

using kestrin_test::make_directory_link;
using kestrin_test::program_path;
using kestrin_test::ScopedEnv;
using kestrin_test::set_env;
using kestrin_test::temp_dir_variables;
using kestrin_test::wait_until;

using kestrin_test::open_handle_count;
using kestrin_test::process_running;
using kestrin_test::processes_running_from;
using kestrin_test::run_program;
using kestrin_test::RunResult;
using kestrin_test::stop_process;
using kestrin_test::unreaped_child_count;

// ---- the bridge's parts ----------------------------------------------------

// A fresh directory that serves as the user's temporary directory of this
// process and of every program it starts, for the lifetime of the object.
// The variables go back before the directory is removed.
class PrivateTempDir {
public:
    PrivateTempDir();
    PrivateTempDir(const PrivateTempDir &) = delete;
    PrivateTempDir &operator=(const PrivateTempDir &) = delete;

    // The directory set in the environment.
    const std::string &base() const { return dir_.path(); }
    // The per-user temporary directory that fileutl_get_tmpdir gives now
    // (on POSIX a private folder below base()).
    std::string user_dir() const;
    // user_dir() joined with name.
    std::string file(const std::string &name) const;

private:
    kestrin_test::TempDir dir_;
    kestrin_test::ScopedTempDirEnv env_;
};

// The lines of text, each without its line end ("\n" or "\r\n"); a last
// line without a line end counts too.
std::vector<std::string> lines_of(const std::string &text);

// The file names (without directory) of the bridge trace logs in dir,
// sorted.
std::vector<std::string> trace_log_names(const std::string &dir);

// The lines of all bridge trace logs in dir, in file name order.
std::vector<std::string> trace_lines(const std::string &dir);

// The lines of "key=value" output as a lookup: the value of key, or "" when
// there is none.
std::string value_of(const std::string &output, const std::string &key);

// The pid written in the pid file of the service in the user's temporary
// directory, or 0 when there is none.
int pid_from_file(const std::string &path);

}  // namespace bridge_test
