// Loading a library of the product at run time, the way the product's
// command-line client loads the bridge: one interface, one implementation
// file per OS (dynlib_posix.cpp, dynlib_win32.cpp) chosen by the build.
#pragma once

#include <memory>
#include <string>

#include "status.h"

namespace platform {

// The folder that holds the running program (its bin/ folder), into *dir
// (cleared on failure): the folder of own_program_path(), with its
// failures.
Status program_directory(std::string *dir);

// Where a shared library of the product lies, seen from the product's bin/
// folder: POSIX <bin>/../lib/lib<name>.so, Windows <bin>\lib<name>.dll.
std::string product_library_path(const std::string &bin_dir, const std::string &name);

// A loaded library; unloaded when the object goes. Move-only.
class DynamicLibrary {
public:
    // Loads the library at path into *out, which is left invalid on
    // failure. The detail of a failure holds the loader's own words
    // (POSIX dlerror(); Windows the path and the system's text for
    // LoadLibraryA's error, whose number os_error() keeps). not_found when
    // nothing lies at path, or the OS's reason for looking there
    // (access_denied, say); a file there that the loader refuses (not a
    // library of this system, a library it needs missing): system.
    static Status load(const std::string &path, DynamicLibrary *out);

    DynamicLibrary();
    ~DynamicLibrary();
    DynamicLibrary(DynamicLibrary &&) noexcept;
    DynamicLibrary &operator=(DynamicLibrary &&) noexcept;

    bool valid() const;

    // The address of an exported symbol, or null.
    void *symbol(const char *name) const;

    struct Impl;

private:
    explicit DynamicLibrary(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform
