// What gemx_helper journals and answers for each request line, over a
// recording fake of its files.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "presenter.h"

namespace {

using gemx_helper::present;

// Each test gets a fresh fixture, so the set of existing paths, the recorded journal and the
// journal switch start out the same for every test.
class GemxapisHelperPresenterTest : public ::testing::Test {
protected:
    GemxapisHelperPresenterTest() {
        // Existence is answered only from existing_, so no real file system is touched.
        services_.path_exists = [this](const std::string &p) { return existing_.count(p) > 0; };
        services_.append_journal = [this](const std::string &line) {
            // With journal_works_ cleared, every append fails and nothing is recorded.
            if (!journal_works_) return false;
            journal_.push_back(line);
            return true;
        };
    }

    // Paths are stored decoded: "C:\dir" has one backslash and "/tab<TAB>here" a real tab, so the
    // cases that write "\\" or "\t" in a request match only after the presenter decodes them.
    std::set<std::string> existing_{"/work", "/work/a", "/work/b", "C:\\dir", "/tab\there"};
    std::vector<std::string> journal_;
    bool journal_works_ = true;
    gemx_helper::HelperServices services_;
};

TEST_F(GemxapisHelperPresenterTest, JournalsEachOperationAndAnswers) {
    struct {
        const char *request;
        int answer;
    } const cases[] = {
        {"deliver\t/work", 0},
        {"deliver\t/nowhere", 1},
        {"deliver\t", 1},
        {"rebase\tC:\\\\dir", 0},
        {"rebase\t/gone", 1},
        {"find_merge", 0},
        {"history\t/work/a", 0},
        {"history\t/tab\\there", 0},
        {"history\t/work/a\\n", 1},
        {"update\t1\t/work", 0},
        {"update\t3\t/work/a\t/work/b\t/work", 0},
        {"update\t2\t/work/a\t/missing", 1},
        {"update\t2\t/work/a\t", 1},
        {"vtree\t/work/b\t7", 0},
        {"vtree\t/work/b\t0", 0},
        {"vtree\t/work/b\t-1", 0},
        {"vtree\t/nope\t4", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.request);
        journal_.clear();
        // 0 when every named path exists, 1 when one is missing or empty; a missing path still
        // gets its line journaled.
        EXPECT_EQ(present(c.request, services_), c.answer);
        ASSERT_EQ(journal_.size(), 1u);
        // The journal keeps the request exactly as received, escapes not decoded, plus a "\n".
        EXPECT_EQ(journal_[0], std::string(c.request) + "\n");
    }
}

TEST_F(GemxapisHelperPresenterTest, RefusesMalformedRequestsWithoutJournaling) {
    // Wrong field counts, an update count that is zero, has a leading zero, is not a number or
    // does not match its paths, a depth that is not a number, and an unknown escape all count as
    // malformed.
    for (const char *bad :
         {"", "unknown\t/work", "find_merge\textra", "deliver", "deliver\t/work\t/work", "history", "vtree\t/work",
          "vtree\t/work\tfive", "vtree\t/work\t", "update\t0", "update\t1", "update\t2\t/work",
          "update\t1\t/work\t/work", "update\t01\t/work", "update\tx\t/work", "history\tbad\\escape"}) {
        EXPECT_EQ(present(bad, services_), gemx_helper::kMalformed) << bad;
    }
    // A malformed request is refused before anything is journaled.
    EXPECT_TRUE(journal_.empty());
}

TEST_F(GemxapisHelperPresenterTest, FailsWhenTheJournalCannotBeWritten) {
    journal_works_ = false;
    // Even find_merge, which names no path, fails once its line cannot be journaled.
    EXPECT_EQ(present("find_merge", services_), gemx_helper::kNotJournaled);
    EXPECT_EQ(present("history\t/work/a", services_), gemx_helper::kNotJournaled);
}

TEST_F(GemxapisHelperPresenterTest, JournalsAThousandPathsInOneLine) {
    std::string request = "update\t1000";
    // The count field says 1000 and is followed by exactly 1000 path fields, alternating between
    // two existing paths.
    for (int i = 0; i < 1000; ++i) request += (i % 2) ? "\t/work/a" : "\t/work/b";
    EXPECT_EQ(present(request, services_), 0);
    ASSERT_EQ(journal_.size(), 1u);
    EXPECT_EQ(journal_[0], request + "\n");
}

}  // namespace
