// Thread-safety: pure functions.
#include "cli/flag_set.h"

#include "base/go_quote.h"

namespace corvane::cli {

// Leaves `*value` untouched when the text is not a known spelling, so the caller must test the
// result.
bool ParseBool(const std::string& t, bool* value) {
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") {
    *value = true;
    return true;
  }
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") {
    *value = false;
    return true;
  }
  return false;
}

Result<ParsedFlags> ParseFlags(const std::vector<Flag>& defs,
                               const std::vector<std::string>& args) {
  ParsedFlags out;
  std::map<std::string, const Flag*> by_name;
  for (const Flag& f : defs) {
    // A flag's name and its aliases lead to one definition, so results are stored under
    // `flag.name` whichever spelling was typed. The pointers refer into `defs`, which outlives the
    // map.
    by_name[f.name] = &f;
    for (const std::string& alias : f.aliases) by_name[alias] = &f;
    out.values[f.name] = f.default_value;
  }

  size_t i = 0;
  while (i < args.size()) {
    const std::string& s = args[i];
    // "" and a lone "-" are plain arguments.
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {  // "--" ends the flags and is dropped
        ++i;
        break;
      }
    }
    std::string name = s.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return Error::New("bad flag syntax: " + s);
    }
    ++i;
    bool has_value = false;
    std::string value;
    // Only the first "=" splits, so "--channel=a=b" gives the value "a=b".
    size_t eq = name.find('=', 1);
    if (eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    auto it = by_name.find(name);
    if (it == by_name.end()) return Error::New("flag provided but not defined: -" + name);
    const Flag& flag = *it->second;
    // A boolean never takes the next argument: in "--check false" the flag is true, and "false"
    // ends the parsing as the first plain argument.
    if (flag.kind == FlagKind::kBool) {
      bool b = true;
      if (has_value && !ParseBool(value, &b)) {
        return Error::New("invalid boolean value " + GoQuote(value) + " for -" + name +
                          ": parse error");
      }
      out.values[flag.name] = b ? "true" : "false";
      continue;
    }
    // The next argument is taken even if it starts with "-"; "--channel=" counts as having a
    // value, the empty one.
    if (!has_value) {
      if (i == args.size()) return Error::New("flag needs an argument: -" + name);
      value = args[i++];
    }
    // A repeated flag overwrites the earlier value, so the last one wins.
    out.values[flag.name] = value;
  }
  out.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

}  // namespace corvane::cli
