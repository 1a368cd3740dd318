// What the service's tests need of the OS besides the platform layer, by
// the names they use: the shared test helpers (test_common.h,
// test_process.h) under the service tests' namespace.
#pragma once

#include <memory>
#include <string>

#include "test_common.h"
#include "test_process.h"

namespace service_test {

using kestrin_test::kCanSendTerminationSignal;
using kestrin_test::kFailureStatus;
using kestrin_test::kPipeIsSocketFile;

using kestrin_test::ScopedTempDirEnv;
using kestrin_test::set_env;
using kestrin_test::temp_dir_variables;

using kestrin_test::child_processes;
using kestrin_test::make_stale_socket;
using kestrin_test::process_running;
using kestrin_test::Process;

// Starts program, without arguments, in the folder cwd; null when it
// cannot be started.
inline std::unique_ptr<Process> start_process(const std::string &program, const std::string &cwd) {
    return kestrin_test::start_process(program, {}, cwd);
}

}  // namespace service_test
