/*
 * Fetches storage credentials and stores them in the Remote's token. GetCreds takes the text from
 * a file or an HTTP reply, depending on how the resolved address starts, CredsDocument brings it
 * to JSON, and ReadAwsCreds fills token_.AwsCreds. An empty CredsUrl means there is nothing to
 * fetch and counts as success.
 */
#include "remote/creds.h"

#include "remote/base64.h"
#include "remote/file_read.h"
#include "remote/mask.h"
#include "remote/remote.h"
#include "remote/yaml_json.h"

namespace corvane::remote {

Error CredsResponse::ReadJson(const Json& doc) {
  return ReadObject(doc, "CredsResponse",
                    {TextField("encoding", &Encoding), TextField("token", &Token)});
}

nlohmann::json CredsResponse::TracedJson() const {
  return nlohmann::json{{"encoding", Encoding}, {"token", std::string(kMask)}};
}

Result<std::string> CredsDocument(std::string_view text) {
  if (std::string_view(text).starts_with("{")) return std::string(text);
  if (std::string_view(text).starts_with("---")) return YamlToJsonText(text);
  Base64Decoded d = DecodeBase64(text);
  // The bytes decoded before the fault are dropped, so a partial document does not reach the JSON
  // reader.
  if (d.err) return d.err;
  return std::move(d.bytes);
}

Error Remote::GetCreds(const Context& ctx) {
  if (token_.CredsUrl.empty()) return Error();
  const std::string url = GetUrl(token_.CredsUrl);

  std::string text;
  if (std::string_view(url).starts_with("./") || std::string_view(url).starts_with("/")) {
    Result<std::string> contents = ReadWholeFile(url);
    if (!contents.ok()) return contents.error();
    // The extension decides here, so such a file needs no leading "---"; the converted text still
    // passes through CredsDocument below.
    if (std::string_view(url).ends_with(".yaml") || std::string_view(url).ends_with(".yml")) {
      Result<std::string> converted = YamlToJsonText(*contents);
      if (!converted.ok()) return converted.error();
      text = std::move(*converted);
    } else {
      text = std::move(*contents);
    }
  } else if (std::string_view(url).starts_with("https://") || std::string_view(url).starts_with("http://")) {
    CredsResponse reply;
    ReplyTarget target;
    target.record = &reply;
    if (Error err = DoHttp(ctx, *this, url, nullptr, target)) return err;
    text = std::move(reply.Token);
  }

  // An address of neither form leaves text empty, which decodes to no bytes without an error;
  // ParseJson then reports the failure.
  Result<std::string> doc_text = CredsDocument(text);
  if (!doc_text.ok()) return doc_text.error();
  token_.AwsCreds.emplace();
  Result<Json> doc = ParseJson(*doc_text);
  if (!doc.ok()) return doc.error();
  return ReadAwsCreds(*doc, &*token_.AwsCreds);
}

}  // namespace corvane::remote
