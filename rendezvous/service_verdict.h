// Which process serves this place, and what it is to this installation: the
// one rule that every place asking asks here. The bridge asks it of the
// process the pid file names on every call, of the live server of the
// pipe when that finds none, and of the service a start names instead of
// itself; the service asks it of the server that holds the pipe when it
// starts and of the process its pid file names; gemx status and stop ask
// it of the service they find. Nothing else compares program paths,
// images, versions or the times programs were put in place.
//
// The rule, in the order it looks (the cheap first, and no further than
// the answer needs):
//  1. A process known not to serve this place's pipe (another place's
//     service, named by a stale pid file) is none of ours here.
//  2. A process that has ended, or that this user cannot look at, is none
//     of ours (a service of this user's is always visible to it).
//  3. A process whose image is this installation's program, or that was
//     started from that program's path, runs this installation's program:
//     the file now at the path (current), or an older one still handing
//     over after an upgrade (renamed over, renamed aside, a link on the way
//     switched).
//  4. A process running a program of the service's file name elsewhere is
//     another installation's, met at one place (on Windows two
//     installations of one user always meet; on POSIX when they share a
//     temporary folder). One of the two serves the place: the newer
//     version, where both versions are known and differ; otherwise the one
//     whose program file was put in place later, by its birth time where
//     the file systems keep one for both, else by the time its content was
//     written (neither a change of mode or owner nor a hard link moves
//     either). A tie goes to the process asked about, which is the one
//     that serves when anyone asks. Its installation's program is the file
//     at the path it was started from.
//  5. Anything else is none of ours.
// When a step cannot get what it needs (this installation's program file
// cannot be looked at, or the other's is not at its path: removed, or
// between the two renames of an upgrade), the answer is that it cannot
// tell, with why: never a guess.
#pragma once

#include <string>

#include "files.h"
#include "processes.h"
#include "service_place.h"
#include "status.h"

namespace rendezvous {

// ---- the service's program -----------------------------------------------------

// The service program's path below the product directory; the same for
// every client kind.
std::string service_exe_suffix();

// This installation's service program: the product directory that
// ks_product_dir reports, followed by service_exe_suffix().
std::string service_exe_path();

// True when two program paths name the same program: equal apart from the
// case of ASCII letters (Windows paths are case-insensitive; bytes above
// 127 are compared as they are).
bool same_image_path(const std::string &a, const std::string &b);

// The file name of a path, after its last separator of either kind.
std::string file_name_of(const std::string &path);

// An installation as the verdict compares others with it: its service
// program's path and the version it was built as.
struct Installation {
    std::string program;
    std::string version;
};

// This installation: service_exe_path() and this build's version.
Installation this_installation();

// Orders two version texts ("1.2.10" after "1.2.9"): each dot-separated
// part by its leading number, then by the rest as text. Negative, zero or
// positive as a comes before, with or after b.
int compare_versions(const std::string &a, const std::string &b);

// ---- the verdict ---------------------------------------------------------------

// What a process is to an installation.
enum class Standing {
    current,       // its program: the file now at the program's path
    handing_over,  // its program, an older file than the one at the path now:
                   // an upgrade's new program takes over from it
    this_program,  // its program; which of its files was not asked (a quick
                   // look) or cannot be told by this system (see Evidence)
    outranks_us,   // another installation's, which serves the place: it
                   // serves this installation's calls too
    outranked,     // another installation's, which this installation's
                   // service takes the place over from
    not_ours,      // none of ours: no such process, one that has ended,
                   // another program, another user's, another place's
};

// Whether this installation's calls go to a process of that standing: its
// own program (any file of it) or an installation that outranks it.
bool serves_our_calls(Standing standing);

// Whether it runs this installation's own program (any file of it).
bool runs_our_program(Standing standing);

// A few words for a standing, for the log and gemx: "this installation's
// program", "another installation's program, which outranks this one"...
const char *describe(Standing standing);

// Three-valued facts.
enum class Known { yes, no, unknown };

// What the verdict may ask about a process and the files it compares it
// with. Each is asked only when the answer decides, in the order of the
// rule above, so a quick question costs what the pid file's process costs
// a call today: one system call natively when it runs this installation's
// program (three under Windows).
class Evidence {
public:
    virtual ~Evidence() = default;

    // Whether the process is the live server of this place's pipe: yes;
    // no (another process serves it, or no pipe is here at all and the
    // place's state record is not the process's); unknown (not looked at).
    virtual Known serves_this_place() = 0;

    // Its image (platform::process_image): the path of its program and
    // whether the file it runs still lies there. Failures as
    // process_image_path gives them.
    virtual platform::Status image(platform::ProcessImage *image) = 0;

    // The path it was started from (platform::process_start_path).
    virtual platform::Status start_path(std::string *path) = 0;

    // Whether it runs the file now at path: *same true when it does.
    // not_supported where that cannot be told, or would cost more than the
    // asker said it may spend (a quick look where the system cannot tell a
    // process's image file and the service's own record is needed).
    virtual platform::Status runs_file_at(const std::string &path, bool *same) = 0;

    // Its version, as its own record (the state file) tells it: not_found
    // when the record is not its own.
    virtual platform::Status version(std::string *version) = 0;

    // The times of the file at path (platform::file_times).
    virtual platform::Status file_times(const std::string &path, platform::FileTimes *times) = 0;

    // path in the form images are reported in (comparable_image_path);
    // fresh resolves it again rather than use a form kept from before.
    virtual platform::Status comparable(const std::string &path, bool fresh, std::string *form) = 0;
};

// The verdict: what the process evidence tells of is to self, into
// *standing. ok with it; otherwise it cannot tell, the status says why,
// and *standing is left as it was.
platform::Status judge(Evidence &evidence, const Installation &self, Standing *standing);

// ---- the evidence of the system ---------------------------------------------------

// Evidence about process pid, looked up on the system as the verdict asks.
// The form of a program path that images are compared with is kept for
// the life of the process (resolving it walks every folder of the path, a
// large share of a call's cost otherwise) and resolved again once before a
// mismatch is believed, so a changed link is followed. One object is used
// by one thread; any number may exist at once.
class ProcessEvidence : public Evidence {
public:
    enum class Look {
        quick,     // what every call may spend: where the image cannot
                   // tell which file of this installation's program a
                   // process runs (Windows), it is not told by the state
                   // record and a file identity (this_program instead)
        thorough,  // whatever answers
    };

    // image_path, when given, gets the image path each time the verdict
    // looks at the image (it is left as it was when it never does).
    ProcessEvidence(int pid, const ServicePlace &place, Look look, Known serves_place = Known::unknown,
                    std::string *image_path = nullptr);

    Known serves_this_place() override { return serves_place_; }
    platform::Status image(platform::ProcessImage *image) override;
    platform::Status start_path(std::string *path) override;
    platform::Status runs_file_at(const std::string &path, bool *same) override;
    platform::Status version(std::string *version) override;
    platform::Status file_times(const std::string &path, platform::FileTimes *times) override;
    platform::Status comparable(const std::string &path, bool fresh, std::string *form) override;

private:
    // Reads the process's own record in the state file, once: false when
    // the file cannot be read or is another process's.
    bool read_record();

    int pid_;
    const ServicePlace &place_;
    Look look_;
    Known serves_place_;
    std::string *image_path_;
    bool record_read_ = false;
    bool has_record_ = false;
    std::string record_version_;
    platform::FileIdentity record_file_;
    bool record_file_known_ = false;
};

// The verdict on process pid at place, from the system: judge with a
// ProcessEvidence. *image, when given, gets its image path ("" when it
// could not be looked at).
platform::Status judge_process(int pid, const ServicePlace &place, const Installation &self, ProcessEvidence::Look look,
                               Standing *standing, Known serves_place = Known::unknown, std::string *image = nullptr);

// Whether process pid runs the helper program, of any installation: the
// file name of its image is the helper's. For a helper pid that the state
// file names, which anyone could have written.
bool runs_helper_program(int pid);

// ---- the service that serves a place --------------------------------------------

// The live server of place's pipe: its process id into *pid. Where one
// server alone holds an address (POSIX) the listener at the socket; where
// several may (Windows), the server of the instance a connection reaches.
// The connection sends nothing (the server sees a client that closes
// without a word). no_endpoint when nobody serves there; the pipe's own
// reasons otherwise (platform::live_server_pid).
platform::Status live_server(const ServicePlace &place, int *pid);

// The service that serves place now, looked for thoroughly (gemx status
// and stop, never a call's path): where one server alone holds an address
// (POSIX), the live server of the pipe, whatever the pid file says;
// elsewhere (Windows) the process the pid file names when it is a service
// of ours, else the live server of the pipe.
struct ServingService {
    int pid = 0;
    std::string program;  // its image path
    Standing standing = Standing::not_ours;
    // ok when the verdict was had; otherwise why it cannot tell what the
    // process is (standing then means nothing).
    platform::Status verdict;
};

// True with it in *service when a process serves place that is a service
// of ours, or one whose verdict cannot be had; false when none serves, or
// the one that does is none of ours.
bool find_serving_service(const ServicePlace &place, const Installation &self, ServingService *service);

}  // namespace rendezvous
