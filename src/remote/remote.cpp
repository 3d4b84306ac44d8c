#include "remote/remote.h"

#include "base/terminal_text.h"
#include "console/logger.h"
#include "platform/env.h"
#include "remote/prompt.h"
#include "remote/token_text.h"
#include "remote/yaml_json.h"

namespace corvane::remote {

namespace {

// An empty directory becomes "/", "data" becomes "data/", and "data/" is left alone.
void EnsureTrailingSlash(std::string* dir) {
  if (dir->empty() || dir->back() != '/') dir->push_back('/');
}

// Prints the masked token as YAML and an empty line when it goes out of
// scope, so the dump comes last on every way out of Load.
class DebugDump {
 public:
  DebugDump(bool on, const TokenInfo& token) : on_(on), token_(token) {}
  ~DebugDump() {
    if (!on_) return;
    std::string yaml = JsonToYaml(MaskedTokenJson(token_));
    platform::Write(platform::Stream::kStdout, EscapeControls(yaml) + "\n");
  }

 private:
  bool on_;
  // A reference, so the dump shows whatever Load had filled in by the time it ended.
  const TokenInfo& token_;
};

}  // namespace

std::string Remote::GetUrl(std::string_view address) const {
  if (std::string_view(address).starts_with("http://") || std::string_view(address).starts_with("https://")) return std::string(address);
  const std::string& base = token_.ApiBaseUrl;
  if (base.empty()) return std::string(address);
  // Strips all slashes where the two parts meet, not just one: base "b//" and address "//v1/sync"
  // give "b/v1/sync". An empty address gives the base with one final "/".
  size_t base_end = base.find_last_not_of('/');
  std::string out = base_end == std::string::npos ? std::string() : base.substr(0, base_end + 1);
  size_t addr_start = address.find_first_not_of('/');
  out.push_back('/');
  if (addr_start != std::string_view::npos) out.append(address.substr(addr_start));
  return out;
}

void ExportCreds(const AwsCreds& creds) {
  const std::pair<const char*, const std::string*> vars[] = {
      {"AWS_REGION", &creds.Region},
      {"AWS_PROFILE", &creds.Profile},
      {"AWS_ACCESS_KEY_ID", &creds.AccessKeyId},
      {"AWS_SECRET_ACCESS_KEY", &creds.SecretAccessKey},
      {"AWS_SESSION_TOKEN", &creds.SessionToken},
  };
  for (const auto& [name, value] : vars) {
    if (!value->empty()) platform::Setenv(name, *value);  // a failure is not reported
  }
}

Error Remote::Load(const Context& ctx) {
  // The switch is copied here, before the document is read, so a `debug` field inside the token
  // does not turn this dump on or off.
  DebugDump dump(token_.Debug, token_);

  std::string text = platform::GetenvOr("CORVANE_AUTHCODE");
  if (text.empty()) {
    Result<std::string> typed = PromptToken(ctx);
    if (!typed.ok()) return Error::Wrap("issue capturing token", typed.error());
    text = std::move(*typed);
  }

  Result<std::string> doc_text = TokenDocument(text);
  if (!doc_text.ok()) return Error::Wrap("invalid token", doc_text.error());
  Result<Json> doc = ParseJson(*doc_text);
  if (!doc.ok()) return Error::Wrap("invalid token", doc.error());
  // Reads over the seeded record, so the session from the environment survives when the document
  // has no `sid`.
  if (Error err = ReadToken(*doc, &token_)) return Error::Wrap("invalid token", err);

  EnsureTrailingSlash(&token_.WorkDir);
  EnsureTrailingSlash(&token_.TargetDir);

  if (!token_.AwsCreds) {
    if (Error err = GetCreds(ctx)) return Error::Wrap("issue fetching creds", err);
  }
  // Still reachable after GetCreds succeeds, because it does nothing and reports no error when
  // `creds_url` is empty.
  if (!token_.AwsCreds) return Error::New("no auth provided");
  ExportCreds(*token_.AwsCreds);
  return Error();
}

Result<Remote> NewRemote(const Context& ctx) {
  Remote remote(NewToken(), FromContext(ctx));
  if (remote.logger() != nullptr) remote.logger()->Log("Loading Token...");
  if (Error err = remote.Load(ctx)) return err;
  return remote;
}

}  // namespace corvane::remote
