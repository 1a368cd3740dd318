// Loading a library and finding the program's folder on POSIX.
#include <dlfcn.h>

#include "dynlib.h"
#include "files.h"
#include "processes.h"

namespace platform {

// Owns one dlopen handle and closes it when destroyed; copying is deleted so that the handle is
// closed once only, and DynamicLibrary holds it through a unique_ptr so that a move hands it on.
struct DynamicLibrary::Impl {
    explicit Impl(void *h) : handle(h) {}
    ~Impl() { dlclose(handle); }
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;
    void *handle;
};

Status program_directory(std::string *dir) {
    std::string self;
    Status status = own_program_path(&self);
    // Cleared before the status is looked at, so that *dir is empty on every failure.
    dir->clear();
    if (!status.ok()) return status;
    // For "/opt/x/bin/gemx" this gives "/opt/x/bin"; for "/gemx" the slash at 0 gives "/" rather
    // than an empty folder; with no slash at all it gives ".".
    const std::size_t slash = self.rfind('/');
    *dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : self.substr(0, slash));
    return Status();
}

std::string product_library_path(const std::string &bin_dir, const std::string &name) {
    // For "/opt/x/bin" and "bridge" this gives "/opt/x/bin/../lib/libbridge.so", left
    // unnormalised.
    return bin_dir + "/../lib/lib" + name + ".so";
}

Status DynamicLibrary::load(const std::string &path, DynamicLibrary *out) {
    *out = DynamicLibrary();
    // RTLD_NOW resolves every symbol now, so a missing dependency fails here rather than at a
    // later call; RTLD_LOCAL keeps its symbols from resolving those of libraries loaded later.
    void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char *why = dlerror();
        std::string words = why ? why : "cannot load " + path;
        // The loader gives no error number: what lies at path tells a
        // missing library from one the loader refused.
        FileIdentity id;
        const Status there = file_identity(path, &id);
        // Nothing there (or no way to look): file_identity's code, with the loader's words as
        // detail.
        if (!there.ok()) return Status(there.code(), there.os_error(), std::move(words));
        return Status(Errc::system, 0, std::move(words));
    }
    *out = DynamicLibrary(std::make_unique<Impl>(h));
    return Status();
}

void *DynamicLibrary::symbol(const char *name) const { return impl_ ? dlsym(impl_->handle, name) : nullptr; }

DynamicLibrary::DynamicLibrary() = default;
DynamicLibrary::DynamicLibrary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DynamicLibrary::~DynamicLibrary() = default;
DynamicLibrary::DynamicLibrary(DynamicLibrary &&) noexcept = default;
DynamicLibrary &DynamicLibrary::operator=(DynamicLibrary &&) noexcept = default;
bool DynamicLibrary::valid() const { return impl_ != nullptr; }

}  // namespace platform
