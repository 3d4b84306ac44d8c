// Storage credentials from the control service: the reply of the credentials
// endpoint and the reading of a credentials document (JSON, YAML after
// "---", or Base64 of JSON). GetCreds itself is a member of Remote.
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "remote/http.h"
#include "remote/token.h"

namespace corvane::remote {

/// The credentials endpoint's reply. Both keys are always written out; the
/// tracing shows `token` masked.
struct CredsResponse : JsonRecord {
  std::string Encoding;  // read, never used
  std::string Token;     // the credentials document

  Error ReadJson(const Json& doc) override;
  nlohmann::json TracedJson() const override;
};

/// The JSON bytes of credentials document `text`, told apart by its start:
/// "{" as it is, "---" through the YAML conversion, anything else (empty
/// included) through the Base64 decoder, whose every error fails.
Result<std::string> CredsDocument(std::string_view text);

}  // namespace corvane::remote
