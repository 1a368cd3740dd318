// The words the bash completion of gemx offers, against the tables the
// service parses with: each operation offers every option of its own table,
// and only those, each by the full name the option library itself gives
// it; and the script refuses a word that would not stand in it as it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "cmdsyn_internal.h"
#include "cmdsyn_test_util.h"
#include "gemx_completion.h"
#include "veyraks.h"

namespace {

// Which table the service parses each operation's argument string with,
// written out here so that a generator handing an operation another
// operation's table is caught.
struct OperationTable {
    std::string_view operation;
    const clp_option_t *table;
};
const OperationTable kOperationTables[] = {
    {"noop", nullptr},
    {"deliver", cmdsyn::deliver_options},
    {"find_merge", nullptr},
    {"history", cmdsyn::history_options},
    {"rebase", cmdsyn::rebase_options},
    {"update", cmdsyn::update_options},
    {"vtree", cmdsyn::vtree_options},
};

using cmdsyn_test::ScopedArea;

// What the option library makes of one typed option under table: its flag
// value and the full name it reports, or why it failed.
struct Parsed {
    bool ok = false;
    int32_t flag = -1;
    std::string full_name;
    std::string failure;
};

Parsed parse_option(const std::string &typed, const clp_option_t *table) {
    ScopedArea area;
    Parsed parsed;
    clp_hdl_t *hdl = clp_create_hdl_using_string(typed.c_str(), table, area.get());
    if (hdl == nullptr || clp_switch_flags(hdl, table, area.get()) != 0) {
        parsed.failure = "the library does not take it";
        return parsed;
    }
    if (clp_get_next_flag_value(hdl, nullptr, &parsed.flag) != 0) {
        parsed.failure = "the library reads no option";
        return parsed;
    }
    char name[256] = {};
    if (clp_get_last_flag_name(hdl, 1, static_cast<int>(sizeof name), name) != 0) {
        parsed.failure = "the library gives no full name";
        return parsed;
    }
    parsed.full_name = name;
    parsed.ok = true;
    return parsed;
}

// The flag values of a table's options, markers left out.
std::multiset<int32_t> table_flags(const clp_option_t *table) {
    std::multiset<int32_t> flags;
    for (const clp_option_t *entry = table; entry != nullptr && entry->spec != nullptr; ++entry) {
        if (entry->flag >= 0) flags.insert(entry->flag);
    }
    return flags;
}

TEST(CompletionWords, EachOperationOffersEveryOptionOfItsTableByItsFullName) {
    const CompletionWords words = gemx_completion_words();
    ASSERT_EQ(words.operations.size(), std::size(gemx_operations));
    for (std::size_t i = 0; i < words.operations.size(); ++i) {
        const CompletedOperation &op = words.operations[i];
        ASSERT_FALSE(op.names.empty());
        EXPECT_EQ(op.names.front(), gemx_operations[i].name);
        const auto known = std::find_if(std::begin(kOperationTables), std::end(kOperationTables),
                                        [&](const OperationTable &t) { return t.operation == op.names.front(); });
        ASSERT_NE(known, std::end(kOperationTables)) << "the test knows no table of " << op.names.front();

        std::multiset<int32_t> offered;
        for (const std::string &option : op.options) {
            const Parsed parsed = parse_option(option, known->table);
            if (!parsed.ok) {
                ADD_FAILURE() << op.names.front() << " offers " << option << ": " << parsed.failure;
                continue;
            }
            EXPECT_EQ(parsed.full_name, option) << op.names.front() << " offers a spelling that is not the full name";
            offered.insert(parsed.flag);
        }
        // Every option of the table once: none skipped, none twice.
        EXPECT_EQ(offered, table_flags(known->table)) << op.names.front();
    }
}

TEST(CompletionWords, ScriptRefusesWordsThatWouldNotStandInItAsTheyAre) {
    std::string script, bad;
    ASSERT_TRUE(write_completion_script(gemx_completion_words(), &script, &bad)) << bad;

    const char *const kBadWords[] = {"", "-a b", "-it's", "$(x)", "-a*", "a|b", "-x\n"};
    for (const char *word : kBadWords) {
        CompletionWords words = gemx_completion_words();
        words.operations.back().options.emplace_back(word);
        script = "untouched";
        bad.clear();
        EXPECT_FALSE(write_completion_script(words, &script, &bad)) << "word \"" << word << "\"";
        EXPECT_EQ(bad, word);
        EXPECT_EQ(script, "untouched");
    }
}

}  // namespace
