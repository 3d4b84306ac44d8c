// A reader for the small flat JSON objects that credential services return
// ({"AccessKeyId": "...", "Expiration": "...", "Version": 1}). Nested values
// are skipped; string, number and literal values are kept as text.
//
// Thread-safety: pure function.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::s3 {

/// The top-level members of the JSON object `text`.
Result<std::map<std::string, std::string>> ParseJsonFields(std::string_view text);

}  // namespace corvane::s3
