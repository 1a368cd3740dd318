// The fixture of the start-failure tests: a product tree with the gemx
// client whose service cannot start, and what every such call must show.
#pragma once

#include <string>
#include <vector>

#include "gemx_tree.h"

namespace service_test {

class StartFailure : public GemxTree {
public:
    // A path in the tree, from its root.
    std::string in_tree(const std::string &relative) const;

protected:
    // A call that must fail at once is given this long before it counts as
    // hung (the pipe client's schedule would take minutes).
    static constexpr int kAtOnceGuardMs = 60000;

    // A call fails with 1 and one line on standard error (into *line, when
    // given) that holds one of reasons; the bridge's trace holds the same
    // reason and shows that the call never looked for the pipe; no service
    // is left running.
    void expect_fails_at_once_with(const std::vector<std::string> &reasons, std::string *line = nullptr);

    // The next call succeeds, and leaves one service named by the pid file.
    void expect_mended();

    // The lines of a program's output.
    static std::vector<std::string> read_lines_of(const std::string &text);

    // The lines of every bridge trace log in dir.
    static std::vector<std::string> bridge_trace(const std::string &dir);
};

}  // namespace service_test
