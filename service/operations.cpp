// The operation adapters: each checks its argument string with its
// syntax's parser, resolves pathname operands against the client cwd, calls
// its operations API function and reduces the outcome to 0 or 1.
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "call_failure.h"
#include "cmdsyn.h"
#include "files.h"
#include "gemxapis.h"
#include "operations.h"
#include "veyraks.h"

namespace {

const int kPathBuffer = 1024;
const int32_t kAreaBlock = 4096;

// One storage area for one parse, freed on every way out.
class ScopedArea {
public:
    ScopedArea() : area_(stg_create_area(kAreaBlock)) {}
    ~ScopedArea() {
        if (area_ != 0) stg_free_area(area_, 1);
    }
    ScopedArea(const ScopedArea &) = delete;
    ScopedArea &operator=(const ScopedArea &) = delete;
    bool valid() const { return area_ != 0; }
    stg_area_t get() const { return area_; }

private:
    stg_area_t area_;
};

// The flag word of vtree: 1 all, 2 nco, 4 nmerge.
int vtree_flags(const vtree_args &a) {
    int flags = 0;
    if (a.all) flags |= 1;
    if (a.nco) flags |= 2;
    if (a.nmerge) flags |= 4;
    return flags;
}

// The answer of a call whose parse found no storage area.
int no_area() {
    note_call_failure("no storage area could be made for the parse");
    return 1;
}

// Operand i of a parameter record; null when the record has no array.
const char *operand(char **argv, int32_t i) { return argv ? argv[i] : nullptr; }

}  // namespace

// NOLINTNEXTLINE(performance-unnecessary-value-param): the texts are copies the callee owns.
bool make_abs_pn(std::string cwd, const char *pathname, char *path) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "operations", "make_abs_pn");
    if (cwd.empty()) {
        tracer.writeTrace("cannot resolve rel pname without cwd");
        note_call_failure("\"%s\" cannot be resolved: the call came without the caller's directory",
                          shown_path(pathname).c_str());
        return false;
    }
    // The pathname is resolved against the client cwd itself rather than by
    // making it the process's current directory, which concurrent workers
    // share. The cwd must still be a directory the service could enter, and
    // it is taken where it really lies (symbolic links followed), so that a
    // ".." in the pathname leads where it would from inside the cwd.
    std::string directory;
    platform::Status entered = platform::is_accessible_directory(cwd.c_str());
    if (entered.ok()) entered = platform::physical_directory(cwd.c_str(), &directory);
    if (!entered.ok()) {
        tracer.writeTrace("error encountered whicle chdir");
        note_call_failure("\"%s\" cannot be resolved: the caller's directory cannot be entered (%s)",
                          shown_path(pathname).c_str(), platform::describe(entered.code()));
        return false;
    }
    // A null or empty operand names no file and has no absolute form; it
    // must not stand for the cwd itself.
    if (!pathname || *pathname == '\0') {
        tracer.writeTrace("error while converting to abs pn");
        note_call_failure("an empty pathname operand names no file");
        return false;
    }
    if (fileutl_abspn(platform::join_to_directory(directory, pathname).c_str(), path, kPathBuffer) != 0) {
        tracer.writeTrace("error while converting to abs pn");
        note_call_failure("\"%s\" cannot be resolved: its absolute form does not fit %d bytes",
                          shown_path(pathname).c_str(), kPathBuffer - 1);
        return false;
    }
    return true;
}

namespace {

// The operations that take the client cwd itself as their one operand:
// the argument string is only checked by the syntax's parser, whose record
// keeps nothing the call needs. One adapter serves them all, each with its
// own parser, API function and trace scope.
template <typename Record>
struct CwdOperation {
    const char *name;
    int32_t (*parse)(const char *args, stg_area_t area, Record *record);
    int (*call)(gemx_api_handle_t handle, const char *cwd);
};

template <typename Record>
int run_on_cwd(const CwdOperation<Record> &op, gemx_api_handle_t handle, const std::string &args,
               const std::string &cwd) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "operations", op.name);
    ScopedArea area;
    if (!area.valid()) return no_area();
    Record record;
    const int32_t parsed = op.parse(args.c_str(), area.get(), &record);
    if (parsed != 0) {
        tracer.writeTrace("error occurred while parsing arguments");
        note_parse_failure(parsed);
        return 1;
    }
    const int result = op.call(handle, cwd.c_str());
    if (result != 0) note_api_failure(result);
    return result == 0 ? 0 : 1;
}

const CwdOperation<deliver_args> kDeliver{"deliver", cmdsyn_deliver, gemx_api_deliver};
const CwdOperation<rebase_args> kRebase{"rebase", cmdsyn_rebase, gemx_api_rebase};

}  // namespace

// NOLINTNEXTLINE(performance-unnecessary-value-param): the texts are copies the callee owns.
int deliver(gemx_api_handle_t handle, std::string args, std::string cwd) {
    return run_on_cwd(kDeliver, handle, args, cwd);
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the texts are copies the callee owns.
int rebase(gemx_api_handle_t handle, std::string args, std::string cwd) {
    return run_on_cwd(kRebase, handle, args, cwd);
}

int find_merge(gemx_api_handle_t handle) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "operations", "find_merge");
    const int result = gemx_api_find_merge(handle);
    if (result != 0) {
        tracer.writeTrace("error encountered in find merge");
        note_api_failure(result);
        return 1;
    }
    return 0;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the texts are copies the callee owns.
int history(gemx_api_handle_t handle, std::string args, std::string cwd) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "operations", "history");
    ScopedArea area;
    if (!area.valid()) return no_area();
    history_args record;
    int32_t kind = 0;
    // A negative operand count is no list of operands: without this check
    // the loop below would make no call and report success.
    const int32_t parsed = cmdsyn_history(args.c_str(), area.get(), &record, &kind);
    if (parsed != 0 || record.argc < 0) {
        tracer.writeTrace("error occurred while parsing arguments");
        note_parse_failure(parsed);
        return 1;
    }
    if (record.argc == 0) {
        const int result = gemx_api_history(handle, cwd.c_str());
        if (result != 0) note_api_failure(result);
        return result == 0 ? 0 : 1;
    }
    // Every operand is handed over whatever the earlier ones gave; the
    // answer is a failure when any of them failed, not only the last, so a
    // lost history is never reported as done.
    int status = 0;
    char path[kPathBuffer];
    for (int32_t i = 0; i < record.argc; ++i) {
        if (!make_abs_pn(cwd, operand(record.argv, i), path)) {
            tracer.writeTrace("error making abs pname");
            return 1;
        }
        const int result = gemx_api_history(handle, path);
        if (result != 0) {
            // A selector operand is resolved like a pathname all the same,
            // but the log quotes it as the caller gave it.
            if (kind == 0) {
                note_api_failure(result, path);
            } else {
                note_selector_failure(result, operand(record.argv, i));
            }
            status = 1;
        }
    }
    return status;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the texts are copies the callee owns.
int update(gemx_api_handle_t handle, std::string args, std::string cwd) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "operations", "update");
    ScopedArea area;
    if (!area.valid()) return no_area();
    update_args record;
    // A negative operand count is no list of operands (and no size to
    // reserve).
    const int32_t parsed = cmdsyn_update(args.c_str(), area.get(), &record);
    if (parsed != 0 || record.argc < 0) {
        tracer.writeTrace("error occurred while parsing arguments");
        note_parse_failure(parsed);
        return 1;
    }
    // The path list: the client cwd itself when there are no operands, else
    // one resolved copy per operand.
    std::vector<std::string> resolved;
    std::vector<const char *> list;
    if (record.argc == 0) {
        list.push_back(cwd.c_str());
    } else {
        resolved.reserve(static_cast<std::size_t>(record.argc));
        char path[kPathBuffer];
        for (int32_t i = 0; i < record.argc; ++i) {
            if (!make_abs_pn(cwd, operand(record.argv, i), path)) {
                tracer.writeTrace("error making abs pname");
                return 1;
            }
            resolved.emplace_back(path);
        }
        for (const std::string &p : resolved) list.push_back(p.c_str());
    }
    const int result = gemx_api_update(handle, 0, list.data(), static_cast<int>(list.size()), 0, 0, 0, 0);
    if (result != 0) note_api_failure(result);
    return result == 0 ? 0 : 1;
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): the texts are copies the callee owns.
int vtree(gemx_api_handle_t handle, std::string args, std::string cwd) {
    GEMXAPIS_Tracer tracer("gemx_pkl_service", "operations", "vtree");
    ScopedArea area;
    if (!area.valid()) return no_area();
    vtree_args record;
    const int32_t parsed = cmdsyn_vtree(args.c_str(), area.get(), &record);
    if (parsed != 0) {
        tracer.writeTrace("error occurred while parsing arguments");
        note_parse_failure(parsed);
        return 1;
    }
    // A parse can succeed without an operand when the option library hands
    // out none; there is then nothing to show.
    if (record.argc < 1 || !record.argv || !record.argv[0]) {
        note_call_failure("no pathname operand to show");
        return 1;
    }
    char path[kPathBuffer];
    if (!make_abs_pn(std::move(cwd), record.argv[0], path)) {
        tracer.writeTrace("error making abs pname");
        return 1;
    }
    const int result = gemx_api_vtree(handle, path, vtree_flags(record));
    if (result != 0) note_api_failure(result, path);
    return result == 0 ? 0 : 1;
}
