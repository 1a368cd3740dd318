// gemx_completion_gen: writes the bash completion script of gemx, made from
// the tables gemx and its service read, to the file it is given. The build
// runs it; it is not part of the product.
#include <cstdio>
#include <fstream>
#include <string>

#include "gemx_completion.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fputs("usage: gemx_completion_gen OUTPUT\n", stderr);
        return 2;
    }
    std::string script, bad_word;
    if (!write_completion_script(gemx_completion_words(), &script, &bad_word)) {
        std::fprintf(stderr, "gemx_completion_gen: \"%s\" cannot stand in the script as it is\n", bad_word.c_str());
        return 1;
    }
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << script;
    out.close();
    if (!out) {
        std::fprintf(stderr, "gemx_completion_gen: cannot write %s\n", argv[1]);
        // A partly written script must not look up to date to the build.
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
