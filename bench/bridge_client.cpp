// The bridge loaded as the gemx client loads it, and the floor's request.
#include "bridge_client.h"

#include <cstdio>

#include "bench_os.h"
#include "gemx_protocol.h"

namespace bench {

namespace {

// The folder of this program; "." when the system cannot tell, which a
// benchmark run only meets as a failure to load or start what lies there.
std::string bin_dir() {
    std::string dir;
    if (!platform::program_directory(&dir).ok()) dir = ".";
    return dir;
}

}  // namespace

bool load_bridge(Bridge *b) {
    std::string path = platform::product_library_path(bin_dir(), "gemxbridge");
    const platform::Status loaded = platform::DynamicLibrary::load(path, &b->library);
    if (!loaded.ok()) {
        std::fprintf(stderr, "gemx_bench: cannot load %s: %s\n", path.c_str(), loaded.detail().c_str());
        return false;
    }
    b->invoke = reinterpret_cast<InvokeFunction>(b->library.symbol("invoke_gemx_ui"));
    b->last_failure = reinterpret_cast<gemx_ui_last_failure_fn>(b->library.symbol("gemx_ui_last_failure"));
    return b->invoke != nullptr;
}

std::string last_failure(const Bridge &b) {
    if (b.last_failure == nullptr) return {};
    // The whole length first, then the text in a buffer that holds it.
    std::string reason(b.last_failure(nullptr, 0) + 1, '\0');
    reason.resize(b.last_failure(&reason[0], reason.size()));
    return reason;
}

std::string floor_request() {
    return std::string(request_start_tag) + op_id_start_tag + "0" + op_id_end_tag + args_start_tag + args_end_tag +
           cwd_start_tag + bin_dir() + cwd_end_tag + request_end_tag;
}

std::string self_program() { return bin_dir() + separator() + "gemx_bench" + exe_suffix(); }

std::string shell_quoted(const std::string &s) {
    std::string quoted;
    quoted.reserve(s.size() + 2);
    quoted += '"';
    quoted += s;
    quoted += '"';
    return quoted;
}

}  // namespace bench
