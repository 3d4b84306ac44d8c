/*
 * Converts between YAML text and JSON values in both directions. Towards JSON, yaml-cpp parses the
 * text into a node tree, Converter walks it recursively, and ResolvePlain gives each plain scalar
 * its type. Towards YAML, EmitBlock and EmitItem call each other to write nested blocks, and
 * NeedsQuotes puts every string through the same ResolvePlain to see whether it would read back as
 * text. A change to ResolvePlain therefore changes both what is read and what is quoted.
 */
#include "remote/yaml_json.h"

// yaml-cpp's node headers trip a false dangling-pointer warning in g++ 12.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#include <yaml-cpp/yaml.h>
#pragma GCC diagnostic pop

#include <cmath>
#include <cstdlib>
#include <limits>

namespace corvane::remote {

namespace {

// Limits that keep hostile documents from exhausting the stack (nesting) or
// memory (aliases expand to copies of what they name).
constexpr int kMaxDepth = 1000;
constexpr size_t kMaxNodes = 1000000;

// The tag of a scalar marked !!str, which stays text even when it looks like a number.
const std::string kStrTag = "tag:yaml.org,2002:str";

// Any base other than 8 or 10 is tested as hexadecimal. Empty input is refused, so a lone "-" or
// "+" does not count as an integer once its sign is cut off.
bool IsDigits(std::string_view s, int base) {
  if (s.empty()) return false;
  for (char c : s) {
    bool ok = base == 8    ? (c >= '0' && c <= '7')
              : base == 10 ? (c >= '0' && c <= '9')
                           : std::isxdigit(static_cast<unsigned char>(c)) != 0;
    if (!ok) return false;
  }
  return true;
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsCoreFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t int_digits = 0, frac_digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++int_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++frac_digits;
  }
  // At least one digit must stand before or after the point: "1." and ".5" pass, "." and "+" do
  // not.
  if (int_digits == 0 && frac_digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  return i == s.size();
}

// Magnitude of an unsigned digit string; nullopt beyond 64 bits.
std::optional<uint64_t> ParseUnsigned(std::string_view digits, int base) {
  uint64_t v = 0;
  for (char c : digits) {
    int d = std::isdigit(static_cast<unsigned char>(c))
                ? c - '0'
                : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    // Tests before multiplying, because unsigned arithmetic would wrap silently. In base 10 with v
    // = 1844674407370955161, a next digit of 5 just fits as 18446744073709551615, while 6 lowers
    // the bound to 1844674407370955160 and gives nullopt.
    if (v > (std::numeric_limits<uint64_t>::max() - static_cast<uint64_t>(d)) / base) {
      return std::nullopt;
    }
    v = v * base + static_cast<uint64_t>(d);
  }
  return v;
}

// Expects digits that IsDigits has accepted for the same base, since neither this function nor
// ParseUnsigned checks them again.
Json IntegerValue(bool negative, std::string_view digits, int base) {
  std::optional<uint64_t> mag = ParseUnsigned(digits, base);
  if (!mag) {
    // Too large for 64 bits: keep the magnitude as a float, as JSON would.
    long double v = 0;
    for (char c : digits) {
      int d = std::isdigit(static_cast<unsigned char>(c))
                  ? c - '0'
                  : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
      v = v * base + d;
    }
    return Json(static_cast<double>(negative ? -v : v));
  }
  if (!negative) return Json(*mag);
  // The negative range reaches one further than the positive, to -2^63, hence the + 1. The
  // subtraction wraps in unsigned arithmetic and the cast brings it back: 5 becomes 2^64 - 5, then
  // -5.
  if (*mag <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
    return Json(static_cast<int64_t>(0 - *mag));
  }
  // Magnitudes from 2^63 + 1 to 2^64 - 1 fit unsigned but not as a negative integer, so they
  // become floats.
  return Json(-static_cast<double>(*mag));
}

// Resolves a plain scalar by the core schema.
Result<Json> ResolvePlain(const std::string& s) {
  // Empty text ends here, which lets the code below read v[0] without a check.
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return Json(nullptr);
  if (s == "true" || s == "True" || s == "TRUE") return Json(true);
  if (s == "false" || s == "False" || s == "FALSE") return Json(false);
  std::string_view v = s;
  // Octal and hexadecimal take no sign: "0o17" is 15 and "0x1f" is 31, but "-0x1f" matches no rule
  // and stays text.
  if (v.size() > 2 && v[0] == '0' && v[1] == 'o' && IsDigits(v.substr(2), 8)) {
    return IntegerValue(false, v.substr(2), 8);
  }
  if (v.size() > 2 && v[0] == '0' && v[1] == 'x' && IsDigits(v.substr(2), 16)) {
    return IntegerValue(false, v.substr(2), 16);
  }
  {
    bool negative = !v.empty() && v[0] == '-';
    std::string_view digits = (!v.empty() && (v[0] == '-' || v[0] == '+')) ? v.substr(1) : v;
    // Has to come before the float test, which accepts plain digits too and would turn 42 into a
    // float. Leading zeros do not mean octal: "010" is 10.
    if (IsDigits(digits, 10)) return IntegerValue(negative, digits, 10);
  }
  std::string_view unsigned_part = (v[0] == '-' || v[0] == '+') ? v.substr(1) : v;
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    return Error::New(std::string("error converting YAML to JSON: unsupported value: ") +
                      (v[0] == '-' ? "-Inf" : "+Inf"));
  }
  if (v == ".nan" || v == ".NaN" || v == ".NAN") {
    return Error::New("error converting YAML to JSON: unsupported value: NaN");
  }
  if (IsCoreFloat(v)) {
    double d = std::strtod(s.c_str(), nullptr);
    // A well-formed number can still overflow a double: "1e999" becomes infinity and fails like
    // ".inf".
    if (!std::isfinite(d)) {
      return Error::New(std::string("error converting YAML to JSON: unsupported value: ") +
                        (d < 0 ? "-Inf" : "+Inf"));
    }
    return Json(d);
  }
  return Json(s);
}

// Holds the node count for one whole document, so each conversion needs a fresh instance.
struct Converter {
  size_t nodes = 0;

  Result<Json> Convert(const YAML::Node& node, int depth) {
    if (depth > kMaxDepth) return Error::New("error converting YAML to JSON: document nested too deeply");
    // Counts visits, not distinct nodes: an anchored list of 1,000 items aliased 1,000 times costs
    // over a million visits and fails, though its text is short.
    if (++nodes > kMaxNodes) return Error::New("error converting YAML to JSON: document too large");
    switch (node.Type()) {
      case YAML::NodeType::Undefined:
      case YAML::NodeType::Null:
        return Json(nullptr);
      case YAML::NodeType::Scalar: {
        const std::string& tag = node.Tag();
        // yaml-cpp gives quoted and block scalars the tag "!", so '42' stays text while a bare 42
        // is resolved. Scalars with other explicit tags are resolved as if plain.
        if (tag == "!" || tag == kStrTag) return Json(node.Scalar());
        return ResolvePlain(node.Scalar());
      }
      case YAML::NodeType::Sequence: {
        Json out = Json::array();
        for (const YAML::Node& item : node) {
          Result<Json> v = Convert(item, depth + 1);
          if (!v.ok()) return v.error();
          out.push_back(std::move(*v));
        }
        return out;
      }
      case YAML::NodeType::Map: {
        Json out = Json::object();
        for (auto it = node.begin(); it != node.end(); ++it) {
          // Copies: the iterator hands out members of a temporary.
          const YAML::Node key = it->first;
          const YAML::Node value = it->second;
          std::string name;
          // Keys are used as written, without resolving: a bare 1 or true becomes the member "1"
          // or "true".
          if (key.IsScalar()) {
            name = key.Scalar();
          } else if (key.IsNull()) {
            name = "null";
          } else {
            return Error::New("error converting YAML to JSON: a mapping key is not a scalar");
          }
          Result<Json> v = Convert(value, depth + 1);
          if (!v.ok()) return v.error();
          // When two keys have the same text, such as 1 and "1", the later value replaces the
          // earlier one.
          out[name] = std::move(*v);
        }
        return out;
      }
    }
    return Json(nullptr);
  }
};

// --- JSON to YAML -------------------------------------------------------------

bool NeedsQuotes(const std::string& s) {
  if (s.empty()) return true;
  Result<Json> resolved = ResolvePlain(s);
  // Catches texts that would come back as null, a boolean or a number, and also those such as
  // ".inf" that would make reading fail.
  if (!resolved.ok() || !resolved->is_string()) return true;
  // Words that older YAML readers take for booleans.
  static const char* const kWords[] = {"y", "Y", "yes", "Yes", "YES", "n", "N", "no", "No",
                                       "NO", "on", "On", "ON", "off", "Off", "OFF"};
  for (const char* w : kWords) {
    if (s == w) return true;
  }
  // These characters can start YAML syntax. The test is broader than needed: "-a" would be valid
  // plain but is quoted too.
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").find(s.front()) != std::string_view::npos) return true;
  // A plain scalar loses its outer spaces when read, and a final colon would make it a mapping
  // key.
  if (s.front() == ' ' || s.back() == ' ' || s.back() == ':') return true;
  if (s.find(": ") != std::string::npos || s.find(" #") != std::string::npos) return true;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Single quotes know just one escape, the doubled quote: it's becomes 'it''s'. Text with control
// characters needs backslash escapes, which exist in double quotes alone.
std::string Quote(const std::string& s) {
  if (s.empty()) return "\"\"";
  bool printable = true;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) printable = false;
  }
  if (printable) {
    std::string out = "'";
    for (char c : s) {
      out += c;
      if (c == '\'') out += '\'';
    }
    return out + "'";
  }
  return WriteJson(nlohmann::json(s));  // a JSON string is a double-quoted YAML scalar
}

// Containers must be empty when they get here, since their contents would be dropped; callers test
// this first.
std::string Scalar(const nlohmann::json& v) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    return NeedsQuotes(s) ? Quote(s) : s;
  }
  if (v.is_object()) return "{}";
  if (v.is_array()) return "[]";
  return WriteJson(v);
}

bool IsBlock(const nlohmann::json& v) {
  return (v.is_object() || v.is_array()) && !v.empty();
}

void EmitBlock(const nlohmann::json& v, int indent, std::string* out);

// Emits a block at `indent`, its first line introduced by "- " at `indent - 2`.
void EmitItem(const nlohmann::json& v, int indent, std::string* out) {
  std::string block;
  EmitBlock(v, indent, &block);
  // Both strings are `indent` characters long, so the rest of the block stays aligned. With indent
  // 2, "  a: 1" and "  b: 2" become "- a: 1" and "  b: 2". This relies on EmitBlock starting its
  // first line with at least `indent` characters of padding or list marker.
  block.replace(0, static_cast<size_t>(indent), std::string(indent - 2, ' ') + "- ");
  out->append(block);
}

void EmitBlock(const nlohmann::json& v, int indent, std::string* out) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      // Keys go through Scalar as well, so a key such as "true" or "1" is quoted.
      out->append(pad).append(Scalar(nlohmann::json(key))).append(":");
      if (value.is_object() && !value.empty()) {
        out->append("\n");
        EmitBlock(value, indent + 2, out);
      } else if (value.is_array() && !value.empty()) {
        out->append("\n");
        // A list under a key stays in the key's own column, as its "- " already sets it apart; a
        // nested mapping has to be indented.
        EmitBlock(value, indent, out);
      } else {
        out->append(" ").append(Scalar(value)).append("\n");
      }
    }
    return;
  }
  for (const auto& item : v) {
    if (IsBlock(item)) {
      EmitItem(item, indent + 2, out);
    } else {
      out->append(pad).append("- ").append(Scalar(item)).append("\n");
    }
  }
}

}  // namespace

Result<Json> YamlToJson(std::string_view text) {
  YAML::Node root;
  // yaml-cpp reports syntax errors by throwing; they become an Error here so that no exception
  // reaches the caller.
  try {
    root = YAML::Load(std::string(text));
  } catch (const std::exception& e) {
    return Error::New(e.what());
  }
  try {
    Converter c;
    return c.Convert(root, 0);
  } catch (const std::exception& e) {
    return Error::New(std::string("error converting YAML to JSON: ") + e.what());
  }
}

Result<std::string> YamlToJsonText(std::string_view text) {
  Result<Json> doc = YamlToJson(text);
  if (!doc.ok()) return doc.error();
  // Invalid UTF-8 is written as U+FFFD; the library's default handler would throw instead.
  return doc->dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string JsonToYaml(const nlohmann::json& doc) {
  // A scalar or an empty container has no block form and is written on one line, such as "{}".
  if (!IsBlock(doc)) return Scalar(doc) + "\n";
  std::string out;
  EmitBlock(doc, 0, &out);
  return out;
}

}  // namespace corvane::remote
