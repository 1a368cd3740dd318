// Helpers shared by the tests: where the product tree under test lies, the
// environment, private temporary folders that are removed when the test
// ends, files, and bounded waits. The OS parts live in test_os_posix.cpp and
// test_os_win32.cpp, chosen by the build; processes are in test_process.h.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace kestrin_test {

// ---- the product tree under test ------------------------------------------

// The folder that holds the running test program (the product's bin/).
std::string bin_dir();

// The product tree under test: the parent of bin_dir().
std::string product_dir();

// The path separator of the platform the tests were built for.
char separator();

// The file name ending of programs ("" or ".exe").
extern const char kProgramSuffix[];

// A program of the product tree under test: bin_dir(), the separator, name
// and kProgramSuffix.
std::string program_path(const std::string &name);

// ---- the environment ------------------------------------------------------

// Sets (or, with a null value, removes) an environment variable of this
// process, so that children started afterwards see it too. Windows: an
// empty value stays set in the environment children inherit.
void set_env(const char *name, const char *value);

// The value of an environment variable of this process into *value (when
// not null); false when it is not set. An empty value counts as set.
bool get_env(const char *name, std::string *value);

// The variables that choose the user's temporary directory (TMPDIR on
// POSIX; TMP and TEMP on Windows).
std::vector<std::string> temp_dir_variables();

// Sets a variable (a null value removes it) for the life of the object and
// then puts back what was there before, "not set" included.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    bool had_value_;
    std::string old_value_;
};

// Points every temporary-directory variable at dir for the life of the
// object, for this process and every program it starts, and then puts the
// old values back.
class ScopedTempDirEnv {
public:
    explicit ScopedTempDirEnv(const std::string &dir);
    ~ScopedTempDirEnv();
    ScopedTempDirEnv(const ScopedTempDirEnv &) = delete;
    ScopedTempDirEnv &operator=(const ScopedTempDirEnv &) = delete;

private:
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// ---- folders and files ----------------------------------------------------

// dir as processes inside it see it: on POSIX with every symbolic link
// resolved (dir itself when it cannot be resolved); on Windows, which keeps
// paths as written, dir unchanged.
std::string physical_path(const std::string &dir);

// A fresh, empty folder that is removed with everything in it when the
// object goes out of scope. It is made in parent, or when parent is empty
// in the user's temporary directory (whatever TMPDIR, TMP or TEMP say). On
// POSIX path() is its real path, with no symbolic link in it.
class TempDir {
public:
    explicit TempDir(const std::string &tag = "t", const std::string &parent = std::string());
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    // path() joined with name by the platform's separator.
    std::string file(const std::string &name) const;

private:
    std::string path_;
};

// Writes text to path (created or truncated); false on failure.
bool write_file(const std::string &path, const std::string &text);

// The whole content of path, or "" when it cannot be read.
std::string read_file(const std::string &path);

// Makes link a symbolic link to the directory target; false when the
// system does not allow it.
bool make_directory_link(const std::string &target, const std::string &link);

// True where a pipe is a socket file in the temporary directory (POSIX).
extern const bool kPipeIsSocketFile;

// True where a service is asked to stop with the termination signal
// (POSIX), false where it listens for a named event instead (Windows).
extern const bool kStopsBySignal;

// True where a file name may hold control characters (POSIX); Windows
// refuses 0x01-0x1F in names.
extern const bool kFileNamesMayHoldControls;

// True where programs pass their arguments and file names on as UTF-8
// bytes (POSIX here); Windows programs of the A-API use the ANSI code page.
extern const bool kTextIsUtf8;

// Leaves a socket file at path that nobody listens on, as a killed server
// leaves it. False where there are no socket files (Windows).
bool make_stale_socket(const std::string &path);

// Makes a FIFO at path. False where the system has none in its folders
// (Windows).
bool make_fifo(const std::string &path);

// Gives the file at path to its owner again (chown to the process's own
// user and group), which changes nothing but the file's status-change
// time; true where the system has no owners to give (Windows).
bool change_owner_to_self(const std::string &path);

// Makes link a symbolic link to the file target (which need not exist);
// false when the system does not allow it (Wine, or Windows without the
// right).
bool make_file_link(const std::string &target, const std::string &link);

// A text as the helper writes it into a journal field: backslash, tab,
// newline and carriage return escaped.
std::string journal_field(const std::string &text);

// ---- bounded waits ----------------------------------------------------------

// Polls until predicate holds or timeout_ms has passed (a guard against
// hangs, not a timing goal). True when it held.
bool wait_until(const std::function<bool()> &predicate, int timeout_ms = 60000);

// Polls until path exists and is not empty, or until timeout_ms passes.
// True when it appeared.
bool wait_for_file(const std::string &path, int timeout_ms = 60000);

}  // namespace kestrin_test
