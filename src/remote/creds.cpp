#include "remote/creds.h"

#include "remote/base64.h"
#include "remote/file_read.h"
#include "remote/mask.h"
#include "remote/remote.h"
#include "remote/yaml_json.h"

namespace corvane::remote {

namespace {
bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}
}  // namespace

Error CredsResponse::ReadJson(const Json& doc) {
  return ReadObject(doc, "CredsResponse",
                    {TextField("encoding", &Encoding), TextField("token", &Token)});
}

nlohmann::json CredsResponse::TracedJson() const {
  return nlohmann::json{{"encoding", Encoding}, {"token", std::string(kMask)}};
}

Result<std::string> CredsDocument(std::string_view text) {
  if (StartsWith(text, "{")) return std::string(text);
  if (StartsWith(text, "---")) return YamlToJsonText(text);
  Base64Decoded d = DecodeBase64(text);
  if (d.err) return d.err;
  return std::move(d.bytes);
}

Error Remote::GetCreds(const Context& ctx) {
  if (token_.CredsUrl.empty()) return Error();
  const std::string url = GetUrl(token_.CredsUrl);

  std::string text;
  if (StartsWith(url, "./") || StartsWith(url, "/")) {
    Result<std::string> contents = ReadWholeFile(url);
    if (!contents.ok()) return contents.error();
    if (EndsWith(url, ".yaml") || EndsWith(url, ".yml")) {
      Result<std::string> converted = YamlToJsonText(*contents);
      if (!converted.ok()) return converted.error();
      text = std::move(*converted);
    } else {
      text = std::move(*contents);
    }
  } else if (StartsWith(url, "https://") || StartsWith(url, "http://")) {
    CredsResponse reply;
    ReplyTarget target;
    target.record = &reply;
    if (Error err = DoHttp(ctx, *this, url, nullptr, target)) return err;
    text = std::move(reply.Token);
  }

  Result<std::string> doc_text = CredsDocument(text);
  if (!doc_text.ok()) return doc_text.error();
  token_.AwsCreds.emplace();
  Result<Json> doc = ParseJson(*doc_text);
  if (!doc.ok()) return doc.error();
  return ReadAwsCreds(*doc, &*token_.AwsCreds);
}

}  // namespace corvane::remote
