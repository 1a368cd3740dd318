// Loading a library and finding the program's folder on Windows.
#include <windows.h>

#include "dynlib.h"
#include "files.h"
#include "processes.h"

namespace platform {

// Owns one LoadLibraryA module and frees it when destroyed; copying is deleted so that it is freed
// once only, and a move of DynamicLibrary hands it on.
struct DynamicLibrary::Impl {
    explicit Impl(HMODULE h) : handle(h) {}
    ~Impl() { FreeLibrary(handle); }
    Impl(const Impl &) = delete;
    Impl &operator=(const Impl &) = delete;
    HMODULE handle;
};

Status program_directory(std::string *dir) {
    std::string self;
    const Status status = own_program_path(&self);
    dir->clear();
    if (!status.ok()) return status;
    // Either separator ends the folder: "C:\p\bin\gemx.exe" gives "C:\p\bin"; a name with no
    // separator gives ".".
    const std::size_t sep = self.find_last_of("\\/");
    *dir = sep == std::string::npos ? "." : self.substr(0, sep);
    return Status();
}

std::string product_library_path(const std::string &bin_dir, const std::string &name) {
    // The library sits beside the program: "C:\p\bin" and "bridge" give "C:\p\bin\libbridge.dll".
    return bin_dir + "\\lib" + name + ".dll";
}

Status DynamicLibrary::load(const std::string &path, DynamicLibrary *out) {
    *out = DynamicLibrary();
    HMODULE h = LoadLibraryA(path.c_str());
    if (!h) {
        // Taken at once, before os_error_text and file_identity make calls that may overwrite the
        // last error.
        const int error = static_cast<int>(GetLastError());
        std::string words = path + ": " + os_error_text(error);
        // The loader says "module not found" also for a library that a
        // present one needs: what lies at path tells the two apart.
        FileIdentity id;
        const Status there = file_identity(path, &id);
        // The loader's number stays as os_error even when the code comes from the look at path.
        if (!there.ok()) return Status(there.code(), error, std::move(words));
        return Status(Errc::system, error, std::move(words));
    }
    *out = DynamicLibrary(std::make_unique<Impl>(h));
    return Status();
}

void *DynamicLibrary::symbol(const char *name) const {
    // GetProcAddress gives a function pointer, cast to void * for the shared interface; null when
    // nothing is loaded.
    return impl_ ? reinterpret_cast<void *>(GetProcAddress(impl_->handle, name)) : nullptr;
}

DynamicLibrary::DynamicLibrary() = default;
DynamicLibrary::DynamicLibrary(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DynamicLibrary::~DynamicLibrary() = default;
DynamicLibrary::DynamicLibrary(DynamicLibrary &&) noexcept = default;
DynamicLibrary &DynamicLibrary::operator=(DynamicLibrary &&) noexcept = default;
bool DynamicLibrary::valid() const { return impl_ != nullptr; }

}  // namespace platform
