// Files, directories and time as the core needs them: one interface, one
// implementation file per OS (files_posix.cpp, files_win32.cpp) chosen by
// the build. Every call is safe from any thread. Streams returned here are
// the caller's to close with std::fclose; on POSIX every one of them is
// close-on-exec, so no started program inherits it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "status.h"

namespace platform {

// The separator the product's paths are joined with ('\\' or '/').
extern const char kPathSeparator;

// The file name ending of programs ("" or ".exe").
extern const char kExeSuffix[];

// What lies at a path, the path itself looked at: a symbolic link is
// reported as one and never followed.
enum class FileKind {
    none,       // nothing: no such file
    regular,    // a regular file
    directory,  // a directory
    link,       // a symbolic link (Windows: any reparse point)
    socket,     // a Unix-domain socket file (POSIX only)
    other,      // a FIFO or a device (POSIX only)
};

// A few words for a kind, with its article ("a regular file", "a FIFO or
// device", "nothing").
const char *describe(FileKind kind);

// What lies where, in the words every status and message about it uses:
// "a regular file lies at /tmp/x".
std::string lies_at(FileKind kind, const std::string &path);

// The not_regular status for a file of kind at path, naming what lies
// there.
Status not_regular(FileKind kind, const std::string &path);

// The kind of file at path: ok with FileKind::none when nothing is there;
// otherwise the OS's reason why it cannot be looked at (no search
// permission on a folder on the way, say). POSIX lstat; Windows
// GetFileAttributesA.
Status file_kind(const std::string &path, FileKind *kind);

// Reads up to max bytes from the start of the regular file at path into
// *text, for a file whose path someone else may have put anything at: it
// never follows a symbolic link, never blocks (a FIFO with no writer, a
// device) and reads nothing but a regular file, opened for reading only and
// shared with every other opener (Windows: read, write and delete
// sharing, so the file can be renamed over meanwhile). One open, one read,
// one close on the usual path. not_found when nothing is there;
// not_regular (the detail names the kind and the path) for a link, a
// directory, a FIFO, a socket or a device.
Status read_regular_file(const std::string &path, std::size_t max, std::string *text);

// Reads the last max bytes of the regular file at path (all of it when it
// is smaller), with the same care as read_regular_file, and gives the
// file's size then in *size (null: not wanted). For a file someone may
// have made larger than its writer would: its end is read, never its
// start.
Status read_regular_file_end(const std::string &path, std::size_t max, std::string *text, std::uint64_t *size);

// Puts a new regular file holding content at path, whatever lies there
// except a directory: the content goes into a new file at temp (created
// exclusively, owner-only, never through a link; a leftover at temp is
// removed first), which is then renamed over path (Windows: MoveFileEx
// with replace and write-through). What lay at path is replaced as it is:
// a symbolic link goes, the file it led to is left alone; a reader holding
// the old file keeps reading the old content. temp must lie in path's
// folder. not_regular, leaving both alone, when a directory lies at path;
// otherwise the OS's reason (not_found when the folder has gone). temp
// never remains. Windows refuses to rename over a file while anyone holds
// it open, whatever its sharing: the rename is tried again for up to a
// second, long enough for a reader's open, read and close.
Status replace_file(const std::string &path, const std::string &temp, const std::string &content);

// Opens path for appending ("a", created when missing) into *out (null on
// failure) so that no other opener can hold it at the same time: Windows
// denies sharing (as _SH_DENYRW does), POSIX takes an exclusive
// non-blocking flock on the open file, released when the stream is closed.
// A second open while the first is held fails with busy, from another
// process and from the same one alike. invalid for a null path;
// not_regular when a directory lies there; otherwise the system's reason
// (not_found when the folder is missing, access_denied when the caller may
// not write there).
Status open_exclusive_for_append(const char *path, std::FILE **out);

// The three calls below take a directory path: invalid for a null or
// empty one.

// Makes path the process's current directory (_chdir). not_found when
// nothing lies there (or a folder on the way is missing), not_a_directory
// when a file of another kind does, access_denied when it may not be
// entered; the current directory is then left as it was.
Status change_directory(const char *path);

// ok when path names a directory that the process may enter (POSIX: a
// directory with search permission; Windows: a directory). not_found when
// nothing lies there, not_a_directory (the detail says what lies where)
// when a file of another kind does, access_denied (POSIX) when the
// directory or a folder on the way cannot be searched.
Status is_accessible_directory(const char *path);

// The directory path as the system names it once it has been entered,
// found without entering it, so that ".." taken from the result leads
// where it would from inside the directory, into *physical (untouched on
// failure). POSIX: every symbolic link, "." and ".." resolved against the
// real folders (realpath); a relative path is taken from the process's
// current directory; not_found when a part is missing (a dangling link
// too), access_denied when a folder on the way cannot be searched.
// Windows: path unchanged, as the system keeps a current directory in the
// words it was given.
Status physical_directory(const char *path, std::string *physical);

// Joins a pathname to the directory base by the OS's rules. The result is
// not normalised and the file system is not consulted.
// POSIX: "/x" is returned unchanged; otherwise base + "/" + pathname, with
// no separator doubled when base already ends in one.
// Windows ('\\' and '/' are both separators): "C:\x" and "\\server\x" are
// returned unchanged; a rooted "\x" takes base's drive ("C:") or base's
// "\\server\share" prefix, and stays unchanged when base has neither; a
// drive-relative "C:x" is joined to base when base is on drive C (letters
// compared without case), else becomes "C:\x"; anything else is
// base + "\" + pathname, with no separator doubled.
// Both: an empty base leaves pathname unchanged (there is nothing to join
// it to), and an empty pathname gives base.
std::string join_to_directory(const std::string &base, const std::string &pathname);

// Which file a path names, whatever the path: POSIX device and inode,
// Windows volume serial number and file index. Two paths name the same
// file exactly when their identities are equal.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity &other) const { return device == other.device && inode == other.inode; }
};

// The identity of the file at path, following symbolic links; not_found
// when the path names nothing, access_denied when a folder on the way
// cannot be searched.
Status file_identity(const std::string &path, FileIdentity *id);

// When the file at path came to be and when its content was last written,
// in nanoseconds since the epoch, following links: times that neither a
// change of its mode or owner nor a new hard link to it moves (POSIX
// ctime, which all of those move, is never used). born is its birth
// time where the file system keeps one (POSIX statx's STATX_BTIME;
// Windows the creation time, which a copy sets anew and a rename keeps),
// 0 where it does not; modified is its last modification time. not_found
// when the path names nothing, access_denied when a folder on the way
// cannot be searched.
struct FileTimes {
    std::int64_t born = 0;
    std::int64_t modified = 0;
};
Status file_times(const std::string &path, FileTimes *times);

// What a folder is to the calling user, looked at without following a link
// at its path and without changing anything: for a look that reports
// what it finds (gemx doctor).
struct FolderFacts {
    FileKind kind = FileKind::none;  // what lies at the path
    bool owned_by_user = true;       // POSIX: its owner is the effective uid
    bool private_mode = true;        // POSIX: no permission bit for group or others
    unsigned mode = 0;               // POSIX: its permission bits (0700 for a private folder)
    bool writable = false;           // the calling user may make files in it now
    bool read_only_system = false;   // its file system is mounted read-only (POSIX)
    std::uint64_t free_bytes = 0;    // the room left there for the calling user
};

// The facts of the folder at path; the fields past kind are looked at only
// when a directory lies there. Windows: the owner and mode are not looked
// at (the profile's permissions keep %TEMP%), writable means not marked
// read-only, and the room is GetDiskFreeSpaceExA's. Failures: the OS's
// reason why the path cannot be looked at.
Status folder_facts(const std::string &path, FolderFacts *facts);

// An exclusive lock on a file between processes, held while the object
// lives and released when it goes (also when its process dies): for short
// sections that only one process of a user may run at a time. POSIX flock,
// Windows LockFileEx. Move-only; one object is used by one thread.
class FileLock {
public:
    // Takes the lock on path (the file is created, mode 0600, when it is
    // missing), waiting up to timeout_ms while another holder keeps it:
    // timed_out then; other failures as the OS gives them (not_found when
    // the folder is missing).
    static Status acquire(const std::string &path, unsigned timeout_ms, FileLock *out);

    FileLock();
    ~FileLock();
    FileLock(FileLock &&) noexcept;
    FileLock &operator=(FileLock &&) noexcept;

    bool held() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The current date and time in UTC (GetSystemTime; POSIX time and
// gmtime_r). All fields 0 in the unlikely case the system cannot say.
struct UtcTime {
    int hour;    // 0 to 23
    int minute;  // 0 to 59
    int second;  // 0 to 60 (a leap second)
    int year;    // four digits
    int month;   // 1 to 12
    int day;     // 1 to 31
};
UtcTime utc_now();

// The value of an environment variable, or false when it is not set. A
// variable set to the empty text counts as set. value may be null when
// only the presence matters.
bool get_environment(const char *name, std::string *value);

}  // namespace platform
