#include "remote/token.h"

#include <algorithm>
#include <utility>

#include "platform/env.h"
#include "remote/mask.h"

namespace corvane::remote {

TokenInfo NewToken() {
  TokenInfo t;
  // Other spellings such as "1" or "TRUE" leave it off.
  t.Debug = platform::GetenvOr("CORVANE_DEBUG") == "true";
  t.Sid = platform::GetenvOr("CORVANE_SESSION_ID");
  return t;
}

Error ReadAwsCreds(const Json& doc, AwsCreds* c, std::string_view type_name) {
  if (Error err = ReadObject(doc, type_name,
                             {
                                 TextField("Profile", &c->Profile),
                                 TextField("AccessKeyId", &c->AccessKeyId),
                                 TextField("SecretAccessKey", &c->SecretAccessKey),
                                 TextField("SessionToken", &c->SessionToken),
                                 TextField("Expiration", &c->Expiration),
                                 TextField("Region", &c->Region),
                             })) {
    return err;
  }
  // These go into request headers (the keys and the token into the
  // signature's, the region into its scope): a line break there would end
  // the header and begin another. Refused before anything is exported or
  // sent; the text names the field, never its value.
  const std::pair<const char*, const std::string*> sent[] = {
      {"AccessKeyId", &c->AccessKeyId},
      {"SecretAccessKey", &c->SecretAccessKey},
      {"SessionToken", &c->SessionToken},
      {"Region", &c->Region},
  };
  for (const auto& [name, value] : sent) {
    const bool control = std::any_of(value->begin(), value->end(), [](char ch) {
      const auto u = static_cast<unsigned char>(ch);
      return u < 0x20 || u == 0x7F;
    });
    if (control) {
      return Error::New(std::string(type_name) + "." + name +
                        " holds a control character (a line break, say); credentials must be "
                        "plain text");
    }
  }
  return Error();
}

Error ReadToken(const Json& doc, TokenInfo* t) {
  // Reads into credentials already present, if there are some, so fields the document omits keep
  // their values. The record is created before its fields are read, and Load looks only at its
  // presence: credentials with every field empty still make it skip GetCreds.
  JsonField creds{"aws_creds", [t](const Json& v, const std::string& path) -> Error {
                    if (!v.is_object()) return TypeError(v, path, "AwsCreds");
                    if (!t->AwsCreds) t->AwsCreds.emplace();
                    // Passing `path` as the type name makes errors inside the nested record name
                    // their place in the token.
                    return ReadAwsCreds(v, &*t->AwsCreds, path);
                  }};
  return ReadObject(doc, "TokenInfo",
                    {
                        TextField("product", &t->Product),
                        TextField("api_base_url", &t->ApiBaseUrl),
                        TextMapField("scope", &t->Scope),
                        TextField("creds_url", &t->CredsUrl),
                        TextField("pre_download_url", &t->PreDownloadUrl),
                        TextField("upload_sync_url", &t->UploadSyncUrl),
                        TextField("sid", &t->Sid),
                        TextField("work_dir", &t->WorkDir),
                        TextField("target_dir", &t->TargetDir),
                        TextField("remote_base", &t->RemoteBase),
                        TextField("remote_path", &t->RemotePath),
                        TextField("type", &t->Type),
                        BoolField("debug", &t->Debug),
                        creds,
                    });
}

namespace {

void PutText(nlohmann::json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

}  // namespace

nlohmann::json AwsCredsToJson(const AwsCreds& c) {
  // Starts as an object because a default JSON value is null; a record with nothing set is thus
  // written as {}.
  nlohmann::json out = nlohmann::json::object();
  PutText(out, "Profile", c.Profile);
  PutText(out, "AccessKeyId", c.AccessKeyId);
  PutText(out, "SecretAccessKey", c.SecretAccessKey);
  PutText(out, "SessionToken", c.SessionToken);
  PutText(out, "Expiration", c.Expiration);
  PutText(out, "Region", c.Region);
  return out;
}

nlohmann::json TokenToJson(const TokenInfo& t) {
  nlohmann::json out = nlohmann::json::object();
  PutText(out, "product", t.Product);
  PutText(out, "api_base_url", t.ApiBaseUrl);
  if (!t.Scope.empty()) out["scope"] = t.Scope;
  PutText(out, "creds_url", t.CredsUrl);
  PutText(out, "pre_download_url", t.PreDownloadUrl);
  PutText(out, "upload_sync_url", t.UploadSyncUrl);
  PutText(out, "sid", t.Sid);
  PutText(out, "work_dir", t.WorkDir);
  PutText(out, "target_dir", t.TargetDir);
  PutText(out, "remote_base", t.RemoteBase);
  PutText(out, "remote_path", t.RemotePath);
  PutText(out, "type", t.Type);
  if (t.Debug) out["debug"] = true;
  // Depends on presence, not content, so empty credentials still appear as {}.
  if (t.AwsCreds) out["aws_creds"] = AwsCredsToJson(*t.AwsCreds);
  return out;
}

// Masks the written-out copy and leaves `t` untouched. A new secret field must be added here as
// well, or TokenToJson's plain value goes into the dump.
nlohmann::json MaskedTokenJson(const TokenInfo& t) {
  nlohmann::json out = TokenToJson(t);
  const std::string mask(kMask);
  // Only keys that are present get the mask, so the dump still tells a missing secret from a
  // hidden one.
  if (out.contains("sid")) out["sid"] = mask;
  if (out.contains("aws_creds")) {
    // A reference, so the masks land in `out` itself.
    nlohmann::json& c = out["aws_creds"];
    if (c.contains("SecretAccessKey")) c["SecretAccessKey"] = mask;
    if (c.contains("SessionToken")) c["SessionToken"] = mask;
  }
  return out;
}

}  // namespace corvane::remote
