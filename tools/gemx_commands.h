// The words of gemx's own command line besides the protocol's operation
// names: the other names it takes for an operation, its commands and its
// options. gemx reads them here, and so does whatever describes its command
// line to a shell, so the two never differ.
#pragma once

// Other names the command line takes for an operation of the protocol's
// table.
struct GemxAlias {
    const char *alias;
    const char *name;
};
inline constexpr GemxAlias kGemxAliases[] = {{"findmerge", "find_merge"}};

// The commands that are not operations: they act on the service itself.
inline constexpr const char *kGemxCommands[] = {"status", "stop", "log", "doctor"};

// The options before the operation or command.
inline constexpr const char *kGemxOptions[] = {"--kind", "-h", "--help", "--version"};

// The option of the log command: how many of the last lines it prints.
inline constexpr const char kGemxLogLinesOption[] = "-n";

// The option of the status and doctor commands: one JSON object instead
// of lines.
inline constexpr const char kGemxJsonOption[] = "--json";
