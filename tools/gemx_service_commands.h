// gemx's commands about this user's service itself, rather than an
// operation: status, stop and doctor, each as lines for a person or (status
// and doctor, with --json) one JSON object for a script.
#pragma once

namespace gemx {

// Exit statuses the commands give besides 0.
inline constexpr int kExitFailed = 1;
inline constexpr int kExitNotRunning = 3;

// gemx status: 0 with what the running service tells about itself when a
// service serves this place, 3 when none does. It never starts a service.
int status_command(bool json);

// gemx stop: ends this installation's service of this place and waits for
// it; 0 also when none ran (another installation's is never ended).
int stop_command();

// gemx doctor: every check, in order; 0 when all hold, 1 when any fails.
// bin is the folder that holds gemx, whose product tree is checked.
int doctor_command(const char *bin, bool json);

}  // namespace gemx
