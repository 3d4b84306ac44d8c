/*
 * Turns the text of one JSON object into a map from member name to value text. A cursor moves
 * forward over the input once, and each helper either consumes what it recognises or reports
 * failure, which ParseJsonFields turns into a single general error. Nested objects and arrays are
 * stepped over by bracket depth, so their members don't appear in the map.
 */
#include "s3/json_fields.h"

#include <cctype>

namespace corvane::s3 {

namespace {

struct Reader {
  std::string_view s;
  size_t i = 0;

  void Blank() {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  }
  // Skips blanks before looking, and leaves the cursor on the unmatched character when it fails,
  // so a caller can try another one, as with ',' and then '}'.
  bool Eat(char c) {
    Blank();
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  }
  // Three bytes carry 4 + 6 + 6 = 16 bits, the range of four hex digits. For 0xE9 the middle
  // branch gives 0xC3 (0xC0 | 3) and 0xA9 (0x80 | 0x29).
  static void PutUtf8(unsigned cp, std::string* out) {
    if (cp < 0x80) {
      out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  bool String(std::string* out) {
    if (!Eat('"')) return false;
    while (i < s.size()) {
      char c = s[i++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (i >= s.size()) return false;
      char e = s[i++];
      switch (e) {
        case 'n': out->push_back('\n'); break;
        case 't': out->push_back('\t'); break;
        case 'r': out->push_back('\r'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'u': {
          if (i + 4 > s.size()) return false;
          unsigned cp = std::stoul(std::string(s.substr(i, 4)), nullptr, 16);
          i += 4;
          PutUtf8(cp, out);
          break;
        }
        default: out->push_back(e);
      }
    }
    return false;
  }
  // Skips any value; keeps the text of scalars in `out`.
  bool Value(std::string* out) {
    Blank();
    if (i >= s.size()) return false;
    if (s[i] == '"') return String(out);
    if (s[i] == '{' || s[i] == '[') {
      // One depth serves both bracket kinds, and brackets inside strings don't count: {"a":"}"}
      // ends at its last brace. `out` stays untouched, so a nested member is stored with empty
      // text.
      int depth = 0;
      bool in_str = false;
      for (; i < s.size(); ++i) {
        char c = s[i];
        if (in_str) {
          // Steps over the escaped character, so that \" does not end the string.
          if (c == '\\') ++i;
          else if (c == '"') in_str = false;
        } else if (c == '"') {
          in_str = true;
        } else if (c == '{' || c == '[') {
          ++depth;
        } else if (c == '}' || c == ']') {
          if (--depth == 0) {
            ++i;
            return true;
          }
        }
      }
      return false;
    }
    size_t start = i;
    while (i < s.size() && s[i] != ',' && s[i] != '}' &&
           !std::isspace(static_cast<unsigned char>(s[i]))) {
      ++i;
    }
    *out = std::string(s.substr(start, i - start));
    // Nothing consumed means that the value is missing, as in {"a":,}.
    return i > start;
  }
};

}  // namespace

Result<std::map<std::string, std::string>> ParseJsonFields(std::string_view text) {
  Reader r{text};
  std::map<std::string, std::string> out;
  const Error bad = Error::New("invalid JSON object");
  if (!r.Eat('{')) return bad;
  if (r.Eat('}')) return out;
  for (;;) {
    std::string key, value;
    if (!r.String(&key) || !r.Eat(':') || !r.Value(&value)) return bad;
    // A repeated key keeps its last value.
    out[key] = value;
    // The next round must start with a quoted key, so a comma before the closing brace, as in
    // {"a":1,}, is refused.
    if (r.Eat(',')) continue;
    if (r.Eat('}')) break;
    return bad;
  }
  r.Blank();
  if (r.i != text.size()) return bad;
  return out;
}

}  // namespace corvane::s3
