// The help screens: the application's (name, usage, commands, global
// options) and each command's (name, usage, its options).
//
// Thread-safety: pure functions of the command table.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace corvane::cli {

/// The application record the parser works from.
struct App {
  std::string name;   // the program's name in every screen
  std::string usage;  // "" for none
  std::vector<Command> commands;  // in table order, without the help command
};

/// The help flag, --help / -h, present at the top level and in each command.
const Flag& HelpFlag();

/// The built-in help command (help, h): `action` is left empty; the parser
/// runs it itself.
const Command& HelpCommand();

/// The application help screen (the table's commands, then the help command).
std::string AppHelp(const App& app);

/// A command's help screen. `with_help_flag` is true when the screen is
/// reached through the help flag or a usage error: the help flag then counts
/// as a flag of a command that has none of its own.
std::string CommandHelp(const App& app, const Command& cmd, bool with_help_flag);

/// Rows of two cells as an aligned section: each row is three spaces and its
/// first cell, the second cell two columns right of the longest first cell.
std::string AlignedRows(const std::vector<std::pair<std::string, std::string>>& rows);

}  // namespace corvane::cli
