// The words of gemx's command line, gathered from the tables gemx and the
// service read, and the bash completion script written from them.
#include "gemx_completion.h"

#include <algorithm>
#include <string_view>

#include "cmdsyn_internal.h"
#include "gemx_commands.h"

namespace {

// The option of gemx that takes the client kind, and the command that takes
// an option of its own. They are checked against gemx_commands.h below, so
// a name changed there stops the build instead of leaving the script behind.
constexpr std::string_view kKindOption = "--kind";
constexpr std::string_view kLogCommand = "log";
constexpr std::string_view kStatusCommand = "status";
constexpr std::string_view kDoctorCommand = "doctor";

// True when word is one of words.
template <std::size_t N>
constexpr bool holds(const char *const (&words)[N], std::string_view word) {
    return std::any_of(words, words + N, [word](const char *w) { return word == w; });
}
static_assert(holds(kGemxOptions, kKindOption), "gemx_commands.h no longer has the --kind option");
static_assert(holds(kGemxCommands, kLogCommand), "gemx_commands.h no longer has the log command");
static_assert(holds(kGemxCommands, kStatusCommand) && holds(kGemxCommands, kDoctorCommand),
              "gemx_commands.h no longer has the status or doctor command");

// True when text can stand in the script as it is: inside single quotes
// and as a case pattern, with nothing the shell would expand or split.
bool plain_word(const std::string &text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}

// The words joined by separator.
std::string joined(const std::vector<std::string> &words, const char *separator) {
    std::string text;
    for (const std::string &w : words) {
        if (!text.empty()) text += separator;
        text += w;
    }
    return text;
}

// The script before the list of first words, and the parts around the case
// of the operations. The function keeps to plain bash (no helper of the
// bash-completion package), so sourcing the file is enough.
constexpr const char kScriptHead[] = R"(# Bash completion of gemx. The build writes this file from the tables that
# gemx and its service read (the operations, gemx's own commands and
# options, each operation's options), so it offers what gemx takes.
# It needs plain bash only: source it, or let bash-completion load it.

# Completes the word COMP_CWORD of the gemx command line in COMP_WORDS into
# COMPREPLY: the operation or command, an operation's options by their full
# names, file names for its operands, and the option of the log command.
_gemx() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]} i=1 options=
    COMPREPLY=()
    # The operation or command comes after gemx's own options; the number
    # after the kind option is left to the user.
    while [ "$i" -lt "$COMP_CWORD" ] && [ "${COMP_WORDS[i]}" = )";

constexpr const char kScriptFirstWords[] = R"( ]; do
        i=$((i + 2))
    done
    if [ "$i" -gt "$COMP_CWORD" ]; then
        return 0
    fi
    if [ "$i" -eq "$COMP_CWORD" ]; then
        mapfile -t COMPREPLY < <(compgen -W ')";

constexpr const char kScriptCaseStart[] = R"(' -- "$cur")
        return 0
    fi
    case ${COMP_WORDS[i]} in
)";

constexpr const char kScriptTail[] = R"(    *)
        # The other commands and gemx's own options take no more words.
        return 0
        ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    else
        # The operands are pathnames; outside a completion (a test calling
        # the function) compopt fails, which must not end a set -e shell.
        compopt -o filenames 2>/dev/null || true
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -F _gemx gemx
)";

}  // namespace

std::string option_full_name(const char *spec) {
    std::string name;
    for (const char *c = spec; *c != '\0'; ++c) {
        if (*c != '[' && *c != ']') name += *c;
    }
    return name;
}

std::vector<std::string> option_names(const clp_option_t *table) {
    std::vector<std::string> names;
    if (table == nullptr) return names;
    for (const clp_option_t *entry = table; entry->spec != nullptr; ++entry) {
        // The group markers carry negative flag values, options never do.
        if (entry->flag >= 0) names.push_back(option_full_name(entry->spec));
    }
    return names;
}

const clp_option_t *operation_option_table(gemx_operation_id id) {
    // Every id has its case, so the compiler names an operation added to the
    // protocol without one.
    switch (id) {
        case gemx_op_none:
        case gemx_op_find_merge: return nullptr;
        case gemx_op_deliver: return cmdsyn::deliver_options;
        case gemx_op_history: return cmdsyn::history_options;
        case gemx_op_rebase: return cmdsyn::rebase_options;
        case gemx_op_update: return cmdsyn::update_options;
        case gemx_op_vtree: return cmdsyn::vtree_options;
    }
    return nullptr;
}

CompletionWords gemx_completion_words() {
    CompletionWords words;
    for (const gemx_operation_entry &op : gemx_operations) {
        CompletedOperation completed;
        completed.names.emplace_back(op.name);
        for (const GemxAlias &alias : kGemxAliases) {
            if (std::string_view(alias.name) == op.name) completed.names.emplace_back(alias.alias);
        }
        completed.options = option_names(operation_option_table(op.id));
        words.first_words.insert(words.first_words.end(), completed.names.begin(), completed.names.end());
        words.operations.push_back(std::move(completed));
    }
    words.first_words.insert(words.first_words.end(), std::begin(kGemxCommands), std::end(kGemxCommands));
    words.first_words.insert(words.first_words.end(), std::begin(kGemxOptions), std::end(kGemxOptions));
    words.number_option = kKindOption;
    words.log_command = kLogCommand;
    words.log_lines_option = kGemxLogLinesOption;
    words.json_commands = {std::string(kStatusCommand), std::string(kDoctorCommand)};
    words.json_option = kGemxJsonOption;
    return words;
}

bool write_completion_script(const CompletionWords &words, std::string *script, std::string *bad_word) {
    // Every word that goes into the script, checked before any is written.
    std::vector<std::string> all = words.first_words;
    all.push_back(words.number_option);
    all.push_back(words.log_command);
    all.push_back(words.log_lines_option);
    all.insert(all.end(), words.json_commands.begin(), words.json_commands.end());
    all.push_back(words.json_option);
    for (const CompletedOperation &op : words.operations) {
        all.insert(all.end(), op.names.begin(), op.names.end());
        all.insert(all.end(), op.options.begin(), op.options.end());
    }
    const auto bad = std::find_if_not(all.begin(), all.end(), plain_word);
    if (bad != all.end()) {
        *bad_word = *bad;
        return false;
    }

    std::string &out = *script;
    out = kScriptHead;
    out += words.number_option;
    out += kScriptFirstWords;
    out += joined(words.first_words, " ");
    out += kScriptCaseStart;
    for (const CompletedOperation &op : words.operations) {
        out += "    " + joined(op.names, " | ") + ")";
        if (!op.options.empty()) out += " options='" + joined(op.options, " ") + "'";
        out += " ;;\n";
    }
    out += "    " + words.log_command + ")\n";
    out += "        # " + words.log_lines_option + " takes a number.\n";
    out += "        if [ \"$prev\" != " + words.log_lines_option + " ]; then\n";
    out += "            mapfile -t COMPREPLY < <(compgen -W '" + words.log_lines_option + "' -- \"$cur\")\n";
    out += "        fi\n";
    out += "        return 0\n";
    out += "        ;;\n";
    out += "    " + joined(words.json_commands, " | ") + ")\n";
    out += "        # " + words.json_option + ", right after the command, and nothing more.\n";
    out += "        if [ \"$i\" -eq $((COMP_CWORD - 1)) ]; then\n";
    out += "            mapfile -t COMPREPLY < <(compgen -W '" + words.json_option + "' -- \"$cur\")\n";
    out += "        fi\n";
    out += "        return 0\n";
    out += "        ;;\n";
    out += kScriptTail;
    return true;
}
