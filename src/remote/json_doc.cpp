/*
 * Parses JSON text and moves its members into C++ variables through a list of JsonField setters.
 * ParseJson and ParseFirstJson turn the library's exceptions into Error values, with the message
 * cleaned by ReaderMessage. ReadObject then pairs keys with fields and calls each matching setter,
 * which checks the type and writes through the pointer it captured.
 */
#include "remote/json_doc.h"

#include <sstream>

#include <fmt/format.h>

#include "base/strings.h"

namespace corvane::remote {

namespace {

// The reader's message without its exception tag and without the "last read"
// excerpt, which would echo part of the document (possibly a secret).
std::string ReaderMessage(const std::exception& e) {
  std::string msg = e.what();
  // rfind with position 0 is a prefix test: "[json.exception.parse_error.101] parse error" becomes
  // "parse error".
  if (msg.rfind("[json.exception.", 0) == 0) {
    size_t close = msg.find("] ");
    if (close != std::string::npos) msg.erase(0, close + 2);
  }
  const std::string kLastRead = "; last read: '";
  size_t from = msg.find(kLastRead);
  if (from != std::string::npos) {
    // Searching from the end finds the closing quote even if the excerpt itself contains this
    // text. "unexpected x; last read: 'abc'; expected y" becomes "unexpected x; expected y".
    size_t to = msg.rfind("'; expected ");
    if (to != std::string::npos && to >= from + kLastRead.size() - 1) {
      msg.erase(from, to + 1 - from);
    } else {
      // Without an "expected" part the excerpt's end is unknown, so everything from it on is cut.
      msg.erase(from);
    }
  }
  return "json: " + msg;
}

const char* KindName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::null: return "null";
    // Signed, unsigned and floating-point values share this name.
    default: return "number";
  }
}

}  // namespace

Result<Json> ParseJson(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    return Error::New(ReaderMessage(e));
  }
}

Result<Json> ParseFirstJson(std::string_view text) {
  // Extraction from a blank stream would raise an end-of-input error, so blank text is answered
  // beforehand.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Json(nullptr);
  try {
    std::istringstream in{std::string(text)};
    Json doc;
    in >> doc;  // stream extraction stops after the first value
    return doc;
  } catch (const std::exception& e) {
    return Error::New(ReaderMessage(e));
  }
}

// Names the kind of the value and not its content, as in "json: cannot unmarshal number into
// TokenInfo.sid of type string".
Error TypeError(const Json& value, std::string_view path, std::string_view want) {
  return Error::New(fmt::format("json: cannot unmarshal {} into {} of type {}",
                                KindName(value), path, want));
}

Error ReadObject(const Json& doc, std::string_view type_name,
                 const std::vector<JsonField>& fields) {
  if (doc.is_null()) return Error();
  if (!doc.is_object()) {
    return Error::New(fmt::format("json: cannot unmarshal {} into value of type {}",
                                  KindName(doc), type_name));
  }
  Error first;
  for (const auto& [key, value] : doc.items()) {
    const JsonField* match = nullptr;
    for (const JsonField& f : fields) {
      if (f.key == key) {
        match = &f;
        break;
      }
    }
    if (!match) {
      // Second pass, ignoring case. Given a field "token" and the keys "Token" and "token",
      // "Token" is skipped, even if "token" is null. Given just "TOKEN" and "Token", both are
      // stored in key order and the later one stays.
      for (const JsonField& f : fields) {
        if (AsciiEqualFold(f.key, key)) {
          match = &f;
          break;
        }
      }
      // The key written exactly as the field's name, when present, decides.
      if (match && doc.contains(std::string(match->key))) continue;
    }
    // Nulls stop here, so setters need not handle them.
    if (!match || value.is_null()) continue;
    Error err = match->set(value, fmt::format("{}.{}", type_name, match->key));
    // The loop runs on after an error, so the remaining fields are still filled.
    if (err && first.ok()) first = err;
  }
  return first;
}

// The setter keeps a raw pointer, and the JsonField a view of the key: both must stay alive until
// ReadObject has returned. The same holds for the other setters below.
JsonField TextField(std::string_view key, std::string* out) {
  return {key, [out](const Json& v, const std::string& path) -> Error {
            if (!v.is_string()) return TypeError(v, path, "string");
            *out = v.get<std::string>();
            return Error();
          }};
}

JsonField BoolField(std::string_view key, bool* out) {
  return {key, [out](const Json& v, const std::string& path) -> Error {
            if (!v.is_boolean()) return TypeError(v, path, "bool");
            *out = v.get<bool>();
            return Error();
          }};
}

JsonField IntField(std::string_view key, int64_t* out) {
  return {key, [out](const Json& v, const std::string& path) -> Error {
            // The library stores parsed non-negative integers as unsigned, and is_number_integer
            // is true for both kinds, so this branch takes the negative ones.
            if (v.is_number_integer() && !v.is_number_unsigned()) {
              *out = v.get<int64_t>();
              return Error();
            }
            // Guards the cast: 9223372036854775807 is accepted, 9223372036854775808 is a type
            // error.
            if (v.is_number_unsigned() &&
                v.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
              *out = static_cast<int64_t>(v.get<uint64_t>());
              return Error();
            }
            return TypeError(v, path, "int");
          }};
}

JsonField TextMapField(std::string_view key, std::map<std::string, std::string>* out) {
  return {key, [out](const Json& v, const std::string& path) -> Error {
            if (!v.is_object()) return TypeError(v, path, "map[string]string");
            // A bad entry does not stop the others: {"a":"x","b":null,"c":3} stores a as "x" and b
            // as "", then returns the error for c.
            Error first;
            for (const auto& [k, item] : v.items()) {
              if (item.is_null()) {
                (*out)[k] = "";
              } else if (item.is_string()) {
                (*out)[k] = item.get<std::string>();
              } else if (first.ok()) {
                first = TypeError(item, path, "string");
              }
            }
            return first;
          }};
}

std::string WriteJson(const nlohmann::json& doc) {
  return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace corvane::remote
