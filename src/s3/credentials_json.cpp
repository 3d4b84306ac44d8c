// Thread-safety: see credentials_json.h.
#include "s3/credentials_json.h"

#include <nlohmann/json.hpp>

#include "s3/time_format.h"

namespace corvane::s3 {

namespace {

using Json = nlohmann::json;

std::string MemberText(const Json& doc, std::string_view key) {
  auto it = doc.find(key);
  if (it == doc.end() || it->is_structured()) return "";
  if (it->is_string()) return it->get<std::string>();
  return it->dump();
}

}  // namespace

Result<Credentials> ReadCredentialsJson(std::string_view text, std::string_view token_key,
                                        std::string source) {
  // Without exceptions the parser reports a malformed document (a bad "\u"
  // escape, a stray byte) as a discarded value.
  const Json doc = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return Error::New("invalid JSON object");
  Credentials c;
  c.access_key_id = MemberText(doc, "AccessKeyId");
  c.secret_access_key = MemberText(doc, "SecretAccessKey");
  c.session_token = MemberText(doc, token_key);
  c.source = std::move(source);
  const std::string expiration = MemberText(doc, "Expiration");
  if (!expiration.empty()) c.expires = ParseIso8601(expiration);
  if (c.access_key_id.empty() || c.secret_access_key.empty()) {
    return Error::New("credentials document lacks AccessKeyId or SecretAccessKey");
  }
  return c;
}

}  // namespace corvane::s3
