/*
 * Reads the text line by line in one pass, keeping a pointer to the current section and one to the
 * last value. Those two decide whether a line is a new setting, a continuation or an error.
 */
#include "s3/ini.h"

#include <cctype>

#include "base/strings.h"

namespace corvane::s3 {

Result<IniFile> ParseIni(std::string_view text) {
  IniFile file;
  // Both pointers aim into std::map nodes, which stay in place when other entries are inserted.
  IniSection* section = nullptr;
  std::string* last_value = nullptr;
  int line_no = 0;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view raw = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++line_no;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    std::string_view line = TrimAsciiSpace(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    // Tested on the raw line, as trimming has removed the indent from `line`.
    const bool indented = raw[0] == ' ' || raw[0] == '\t';
    if (line.front() == '[') {
      if (line.back() != ']') {
        return Error::New("INIParseError: invalid section header on line " +
                          std::to_string(line_no));
      }
      std::string name = FoldBlanks(TrimAsciiSpace(line.substr(1, line.size() - 2)));
      // A repeated header reopens the same section, and its settings merge.
      section = &file[name];
      // Keeps an indented line right after a header from being appended to the previous section's
      // value.
      last_value = nullptr;
      continue;
    }
    if (indented && last_value != nullptr) {
      // A nested setting under the previous key ("s3 =\n  key = value").
      if (!last_value->empty()) last_value->push_back('\n');
      last_value->append(line);
      continue;
    }
    // Splits at the first '=', so a value may contain more of them.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos || section == nullptr) {
      return Error::New("INIParseError: unexpected text on line " + std::to_string(line_no));
    }
    std::string key(TrimAsciiSpace(line.substr(0, eq)));
    if (key.empty()) {
      return Error::New("INIParseError: setting without a name on line " +
                        std::to_string(line_no));
    }
    std::string& value = (*section)[key];
    // A repeated key overwrites the earlier value, nested lines included.
    value = std::string(TrimAsciiSpace(line.substr(eq + 1)));
    last_value = &value;
  }
  return file;
}

}  // namespace corvane::s3
