// A host that keeps a file of an installed product in use, as an editor or
// a shell integration keeps the bridge library loaded for hours, or a
// backup tool holds a program open:
//   holder load <dll> <ready> <release>   loads the library (its
//       neighbours with it), makes one call (noop) through it, writes
//       "ready <result>" to <ready>, and keeps it loaded until <release>
//       exists;
//   holder open <file> <ready> <release>  opens the file for reading,
//       sharing it for reading and renaming only (as a running program's
//       image is held), and keeps it open the same way;
//   holder lock <file> <ready> <release>  the same, sharing it for reading
//       alone: it can then be neither written nor renamed.
// It gives up after ten minutes.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "gemxbridge.h"

namespace {

bool exists(const char *path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

void say(const char *path, const char *text, int value) {
    // Written under another name and renamed, so a reader never sees half.
    char part[MAX_PATH + 8];
    std::snprintf(part, sizeof part, "%s.part", path);
    std::FILE *f = std::fopen(part, "w");
    if (f == nullptr) return;
    std::fprintf(f, "%s %d\n", text, value);
    std::fclose(f);
    MoveFileExA(part, path, MOVEFILE_REPLACE_EXISTING);
}

void hold_until(const char *release) {
    for (int i = 0; i < 6000 && !exists(release); ++i) Sleep(100);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 5) return 2;
    const char *what = argv[2];
    if (std::strcmp(argv[1], "load") == 0) {
        HMODULE library = LoadLibraryExA(what, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (library == nullptr) return 3;
        // Through void *, as dlsym's users do: the export's own type is
        // gemx_invoke_ui_fn, not FARPROC's.
        auto invoke =
            reinterpret_cast<gemx_invoke_ui_fn>(reinterpret_cast<void *>(GetProcAddress(library, "invoke_gemx_ui")));
        if (invoke == nullptr) return 4;
        say(argv[3], "ready", invoke(0, GEMX_OP_NONE, ""));
        hold_until(argv[4]);
        return 0;
    }
    if (std::strcmp(argv[1], "open") == 0 || std::strcmp(argv[1], "lock") == 0) {
        const DWORD sharing = std::strcmp(argv[1], "open") == 0 ? FILE_SHARE_READ | FILE_SHARE_DELETE : FILE_SHARE_READ;
        HANDLE file = CreateFileA(what, GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return 3;
        say(argv[3], "ready", 0);
        hold_until(argv[4]);
        CloseHandle(file);
        return 0;
    }
    return 2;
}
