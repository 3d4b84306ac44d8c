// Reading JSON documents into records. Every document the program reads (the
// access token, a credentials document, a control-service reply) follows the
// same rules:
//   - the document is one object, or null (which changes nothing);
//   - a key fills the field of the same name, or, when no field has exactly
//     that name, the field whose name matches without regard to ASCII case;
//   - a key written exactly as a field's name always wins over keys that
//     match it only without regard to case;
//   - keys that match no field are ignored, a null value leaves its field as
//     it was;
//   - a value of the wrong type is an error naming the field; the other
//     fields are still filled, and the first such error in key order is
//     returned.
//
// Error texts never quote the document's content: a token may hold secrets.
//
// Thread-safety: free functions on values; safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace corvane::remote {

/// A parsed document. Objects are kept in key order rather than document
/// order: an order-keeping object copies its members when it grows, which
/// for deeply nested input would recurse past the stack.
using Json = nlohmann::json;

/// Parses `text` as exactly one JSON value (white space around it allowed).
/// Empty text fails with the reader's end-of-input error.
Result<Json> ParseJson(std::string_view text);

/// Parses the first JSON value of `text` and ignores whatever follows it.
/// Text that is empty or only white space gives null.
Result<Json> ParseFirstJson(std::string_view text);

/// One field of a record: its key and how a (non-null) value is stored.
/// `set` receives the value and the field's path for error texts
/// ("TokenInfo.sid") and returns a type error or ok.
struct JsonField {
  std::string_view key;
  std::function<Error(const Json& value, const std::string& path)> set;
};

/// Reads `doc` into `fields` by the rules above. `type_name` names the record
/// in error texts.
Error ReadObject(const Json& doc, std::string_view type_name,
                 const std::vector<JsonField>& fields);

/// Field setters for the value types records use.
JsonField TextField(std::string_view key, std::string* out);
JsonField BoolField(std::string_view key, bool* out);
/// A JSON integer that fits in 64 bits; fractions and quoted numbers fail.
JsonField IntField(std::string_view key, int64_t* out);
/// An object of text values, merged into `out` (null values store "").
JsonField TextMapField(std::string_view key, std::map<std::string, std::string>* out);

/// The error for a value of the wrong type at `path`.
Error TypeError(const Json& value, std::string_view path, std::string_view want);

/// Writes `doc` as compact JSON (invalid UTF-8 replaced, never failing).
std::string WriteJson(const nlohmann::json& doc);

}  // namespace corvane::remote
