// Finding this user's service and asking it to end: the pieces the bridge
// and the gemx client share. A static library linked into both, never
// exported from the bridge, and untraced: the bridge's traced functions
// (process_utils) are built on it.
#pragma once

#include <string>

#include "status.h"

// The service program's path below the product directory, and the pid
// file's name; the same for every client kind.
std::string service_exe_suffix();
std::string service_pid_file_name();

// The service program of this installation: the product directory that
// ks_product_dir reports, followed by service_exe_suffix().
std::string service_exe_path();

// The user's private temporary folder, as fileutl_get_tmpdir gives it
// (looked at, and made when missing, each time it is asked for), or the
// one a CallFolder of the call in progress keeps.
std::string private_folder();

// The private temporary folder looked up once for one call of the bridge:
// while the object lives, private_folder() gives what was found when it
// was made, instead of looking at the folder again for the pid file, the
// pipe's address and the pipe. One call at a time per process, as the
// bridge's process-wide state already requires; nothing is kept between
// calls.
class CallFolder {
public:
    CallFolder();
    ~CallFolder();
    CallFolder(const CallFolder &) = delete;
    CallFolder &operator=(const CallFolder &) = delete;
};

// The file called name in the user's private temporary folder.
std::string private_file(const std::string &name);

// The pid file's number as standard formatted input reads it: leading
// white space, an optional sign, digits; false when the file cannot be
// read, holds no number, or one out of the 32-bit range.
bool read_pid_file(const std::string &path, int *pid);

// True when two module paths name the same program: equal apart from the
// case of ASCII letters (Windows paths are case-insensitive; bytes above
// 127 are compared as they are).
bool same_image_path(const std::string &a, const std::string &b);

// True when process pid runs this installation's service program (one
// started from it, also when an upgrade has since put a new file there).
bool runs_service_program(int pid);

// This user's running service of this installation, as the pid file names
// it: its process id and program path. False when none runs (no pid file,
// or it names any other process).
struct UserService {
    int pid = 0;
    std::string program;
};
bool find_user_service(UserService *service);

// Ends this user's service the way the termination signal does (it shuts
// its helper down and exits with 15) and waits up to timeout_ms until it
// has gone. Only a process found running this installation's service
// program, held on to from the check to the request, is asked to end:
// nothing else is ever signalled. *was_running tells whether one ran.
// ok when it has gone or none ran; timed_out when it is still there;
// otherwise why it could not be asked.
platform::Status stop_user_service(unsigned timeout_ms, bool *was_running);
