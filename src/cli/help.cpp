// Thread-safety: pure functions; the help flag and command are immutable
// statics.
#include "cli/help.h"

#include <algorithm>

#include "base/go_quote.h"

namespace corvane::cli {

namespace {

std::string JoinNames(const Command& c) {
  std::string s = c.name;
  for (const std::string& a : c.aliases) s += ", " + a;
  return s;
}

// "--channel value", "--help, -h".
std::string FlagNames(const Flag& f) {
  std::vector<std::string> names = {f.name};
  names.insert(names.end(), f.aliases.begin(), f.aliases.end());
  std::string s;
  for (const std::string& n : names) {
    if (!s.empty()) s += ", ";
    s += (n.size() == 1 ? "-" : "--") + n;
    // The word follows each name, so an alias repeats it: "--channel value, -c value".
    if (f.kind == FlagKind::kString) s += " value";
  }
  return s;
}

// "stable,unstable (default: \"stable\")", "(default: false)".
std::string FlagUsage(const Flag& f) {
  std::string def;
  if (f.kind == FlagKind::kBool) {
    // A boolean always shows a default; an empty one is shown as false.
    def = "(default: " + (f.default_value.empty() ? std::string("false") : f.default_value) + ")";
  } else if (!f.default_value.empty()) {
    def = "(default: " + GoQuote(f.default_value) + ")";
  }
  if (f.usage.empty()) return def;
  return def.empty() ? f.usage : f.usage + " " + def;
}

// Rows are sorted by their finished text, dashes included, not kept in definition order: "--zone"
// comes before "-a" because "-" sorts below the letters.
std::string FlagRows(std::vector<Flag> flags) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (const Flag& f : flags) rows.emplace_back(FlagNames(f), FlagUsage(f));
  std::sort(rows.begin(), rows.end());
  return AlignedRows(rows);
}

}  // namespace

const Flag& HelpFlag() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const Flag flag{"help", FlagKind::kBool, "false", "show help", {"h"}};
  return flag;
}

const Command& HelpCommand() {
  static const Command cmd = [] {
    Command c;
    c.name = "help";
    c.aliases = {"h"};
    c.usage = "Shows a list of commands or help for one command";
    c.args_usage = "[command]";
    return c;
  }();
  return cmd;
}

std::string AlignedRows(const std::vector<std::pair<std::string, std::string>>& rows) {
  size_t width = 0;
  for (const auto& r : rows) width = std::max(width, r.first.size());
  std::string out;
  for (const auto& [first, second] : rows) {
    out += "   " + first;
    // `width` is at least the size of each first cell, so the unsigned count cannot wrap. With
    // "download" (8) and "help, h" (7) as the cells, the padding is 2 and 3 spaces. Sizes are
    // counted in bytes.
    out.append(width + 2 - first.size(), ' ');
    out += second + "\n";
  }
  return out;
}

std::string AppHelp(const App& app) {
  std::string out = "NAME:\n   " + app.name;
  if (!app.usage.empty()) out += " - " + app.usage;
  out += "\n\nUSAGE:\n   " + app.name +
         " [global options] command [command options] [arguments...]\n\nCOMMANDS:\n";
  std::vector<std::pair<std::string, std::string>> rows;
  // Commands keep their table order here, unlike the flag rows; help is added last because
  // `app.commands` does not hold it.
  for (const Command& c : app.commands) rows.emplace_back(JoinNames(c), c.usage);
  rows.emplace_back(JoinNames(HelpCommand()), HelpCommand().usage);
  out += AlignedRows(rows);
  out += "\nGLOBAL OPTIONS:\n";
  out += FlagRows({HelpFlag()});
  out += "   \n";
  return out;
}

std::string CommandHelp(const App& app, const Command& cmd, bool with_help_flag) {
  // A copy, so that adding the help flag below leaves the command table as it is.
  std::vector<Flag> flags = cmd.flags;
  // The help flag stands in only for a command without flags; one that has its own gets no extra
  // row. When it is not added either, both "[command options]" and the OPTIONS section are left
  // out.
  if (flags.empty() && with_help_flag) flags.push_back(HelpFlag());
  std::string full = app.name + " " + cmd.name;
  std::string out = "NAME:\n   " + full;
  if (!cmd.usage.empty()) out += " - " + cmd.usage;
  out += "\n\nUSAGE:\n   " + full;
  if (!flags.empty()) out += " [command options]";
  out += " " + (cmd.args_usage.empty() ? std::string("[arguments...]") : cmd.args_usage) + "\n";
  if (!flags.empty()) {
    out += "\nOPTIONS:\n";
    out += FlagRows(flags);
    out += "   \n";
  }
  return out;
}

}  // namespace corvane::cli
