// Reading the flags of one level of the command line (the program's own or a
// command's), with the syntax of Go's flag package: -name or --name, text
// values after "=" or as the next argument, booleans alone or with "=value",
// parsing stops at the first non-flag argument or after a lone "--".
//
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "cli/command.h"

namespace corvane::cli {

struct ParsedFlags {
  /// Every defined flag by name: the value given, or its default. Booleans
  /// are "true" or "false".
  std::map<std::string, std::string> values;
  /// The arguments after the flags, in order.
  std::vector<std::string> rest;
};

/// Reads the flags at the start of `args` against `defs`. A flag is known by
/// its name or any of its aliases. Errors carry the
/// parser's message ("flag provided but not defined: -x", "flag needs an
/// argument: -x", "invalid boolean value \"v\" for -x: parse error", "bad
/// flag syntax: ---x").
Result<ParsedFlags> ParseFlags(const std::vector<Flag>& defs,
                               const std::vector<std::string>& args);

/// Go's strconv.ParseBool: 1 t T TRUE true True / 0 f F FALSE false False.
bool ParseBool(const std::string& text, bool* value);

}  // namespace corvane::cli
