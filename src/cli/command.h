// The command table's types: a command, its flags and the context its handler
// receives. The parser (app.h) reads an argument vector against a table of
// these and calls one handler.
//
// Thread-safety: plain values; built before the parser runs, read-only after.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace corvane::cli {

enum class FlagKind { kString, kBool };

struct Flag {
  std::string name;
  FlagKind kind = FlagKind::kBool;
  std::string default_value;  // text flags: the default text; bool: "false" or "true"
  std::string usage;          // usage text shown in help ("" for none)
  std::vector<std::string> aliases;  // other names, e.g. "h" for "help"
};

/// What a handler receives: the run context (with the logger and the
/// application metadata), its flag values and its positional arguments.
struct HandlerContext {
  Context ctx;
  std::map<std::string, std::string> flags;  // every defined flag, default when not given
  std::vector<std::string> args;

  /// The text value of flag `name` ("" when the flag is not defined).
  std::string String(const std::string& name) const;
  /// The boolean value of flag `name` (false when not defined).
  bool Bool(const std::string& name) const;
  /// The positional argument at `i`, "" when absent (a present but empty
  /// argument counts as missing too).
  std::string Arg(size_t i) const { return i < args.size() ? args[i] : std::string(); }
};

using Handler = std::function<Error(const HandlerContext&)>;

struct Command {
  std::string name;
  std::vector<std::string> aliases;
  std::string usage;  // "" for none
  std::vector<Flag> flags;
  Handler action;
  std::string args_usage;  // shown in help for the positional arguments;
                           // "" shows "[arguments...]"
};

}  // namespace corvane::cli
