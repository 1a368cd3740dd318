// A scripted stand-in for the client end of the service pipe, linked
// instead of the platform's, so the pipe client's schedule of waits, pauses
// and opens can be driven without real waits: a pipe that appears late,
// never appears, or refuses us.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fake_pipe {

// What one wait() and the open() after it do.
enum class Step {
    no_pipe,  // the wait fails: no pipe (yet)
    refused,  // the wait succeeds, the open fails (a server of another user)
    opens,    // the wait succeeds and the open too
};

// The script: steps[i] is the outcome of the i-th wait of the process's
// pipe clients; past its end, `rest` repeats. An open with no wait before
// it (the one after the retry loop) takes the next step.
struct Script {
    std::vector<Step> steps;
    Step rest = Step::no_pipe;
    std::string answer = "<response_start>0<response_end>";
};

// Replaces the script and clears the record.
void set_script(Script script);

// What the clients did: waits made, opens tried, bytes written.
struct Record {
    int waits = 0;
    int opens = 0;
    std::string written;
};
const Record &record();

}  // namespace fake_pipe
