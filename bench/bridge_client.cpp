// The bridge loaded as the gemx client loads it, and the floor's request.
#include "bridge_client.h"

#include <cstdio>

#include "bench_os.h"
#include "gemx_protocol.h"

namespace bench {

bool load_bridge(Bridge *b) {
    std::string path = platform::product_library_path(platform::program_directory(), "gemxbridge");
    std::string error;
    b->library = platform::DynamicLibrary::load(path, &error);
    if (!b->library.valid()) {
        std::fprintf(stderr, "gemx_bench: cannot load %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    b->invoke = reinterpret_cast<InvokeFunction>(b->library.symbol("invoke_gemx_ui"));
    return b->invoke != nullptr;
}

std::string floor_request() {
    return std::string(request_start_tag) + op_id_start_tag + "0" + op_id_end_tag + args_start_tag + args_end_tag +
           cwd_start_tag + platform::program_directory() + cwd_end_tag + request_end_tag;
}

std::string self_program() { return platform::program_directory() + separator() + "gemx_bench" + exe_suffix(); }

std::string shell_quoted(const std::string &s) {
    std::string quoted;
    quoted.reserve(s.size() + 2);
    quoted += '"';
    quoted += s;
    quoted += '"';
    return quoted;
}

}  // namespace bench
