// The words a shell completes on gemx's command line, taken from the tables
// that gemx and the service read (the protocol's operation table, gemx's own
// commands and options in gemx_commands.h, and each operation's option
// table), and the bash completion script made from them. The build runs
// gemx_completion_gen to write the script, so no name is copied by hand.
#pragma once

#include <string>
#include <vector>

#include "gemx_protocol.h"
#include "veyraks.h"

// One operation as the command line names it: its name and its aliases,
// with the full names of its options in table order.
struct CompletedOperation {
    std::vector<std::string> names;
    std::vector<std::string> options;
};

// Everything the script completes.
struct CompletionWords {
    // The words that may stand first: the operations, their aliases, the
    // commands and gemx's own options.
    std::vector<std::string> first_words;
    // gemx's option that takes a number before the operation.
    std::string number_option;
    // Every operation of the protocol's table, in its order.
    std::vector<CompletedOperation> operations;
    // The command that takes an option, and that option (it takes a number).
    std::string log_command;
    std::string log_lines_option;
    // The commands that take the JSON option alone, and that option.
    std::vector<std::string> json_commands;
    std::string json_option;
};

// The full name of an option spec: "-str[eam]" gives "-stream", "-nco"
// gives "-nco".
std::string option_full_name(const char *spec);

// The full names of the options of a table, in its order, without its group
// markers; the table ends with its terminator {nullptr, ...}. Empty for a
// null table.
std::vector<std::string> option_names(const clp_option_t *table);

// The option table the service parses an operation's argument string with;
// null for an operation that takes no options.
const clp_option_t *operation_option_table(gemx_operation_id id);

// The words of gemx's command line, from the tables.
CompletionWords gemx_completion_words();

// Writes the bash completion script for words into *script. Every word is
// put into the script as it is, so each must consist of letters, digits,
// "_" and "-" only: false, with the first other one in *bad_word, when one
// does not.
bool write_completion_script(const CompletionWords &words, std::string *script, std::string *bad_word);
