// YAML <-> JSON for token and credentials documents and for the debug output.
//
// YAML to JSON: only the first document counts; mappings become objects,
// sequences arrays; a plain scalar becomes null, a boolean, an integer or a
// float when YAML's core schema resolves it so (`~`, `true`, `42`, `0x1f`,
// `1.5e3`), text otherwise; quoted and block scalars stay text. So an
// all-digit `sid` must be quoted in YAML to be read as text. Infinity and NaN
// have no JSON form and fail. Documents nested too deeply or blown up by
// aliases fail instead of exhausting the stack or memory.
//
// JSON to YAML: block style, keys in the object's (sorted) order, texts
// quoted wherever a plain scalar would read back as something else.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "remote/json_doc.h"

namespace corvane::remote {

/// The first YAML document of `text` as a JSON value. An empty document is
/// null. Errors carry the YAML reader's message.
Result<Json> YamlToJson(std::string_view text);

/// YamlToJson written as compact JSON text.
Result<std::string> YamlToJsonText(std::string_view text);

/// `doc` as block-style YAML text ending with a line feed.
std::string JsonToYaml(const nlohmann::json& doc);

}  // namespace corvane::remote
