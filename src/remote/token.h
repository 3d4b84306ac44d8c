// The access token record, TokenInfo, with the storage credentials AwsCreds
// inside it: how a token or credentials document is read into them, how
// they are written out (for the debug dump), and how a fresh record is
// seeded from the environment.
//
// Thread-safety: plain values; a record is filled on the command's thread
// and read-only afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "remote/json_doc.h"

namespace corvane::remote {

/// Storage credentials. Keys in documents are the field names themselves.
struct AwsCreds {
  std::string Profile;
  std::string AccessKeyId;
  std::string SecretAccessKey;
  std::string SessionToken;
  std::string Expiration;  // carried as the issuer wrote it, never read
  std::string Region;
};

/// The access token record. Keys in documents are snake case (`api_base_url`).
struct TokenInfo {
  std::string Product;
  std::string ApiBaseUrl;
  std::map<std::string, std::string> Scope;
  std::string CredsUrl;
  std::string PreDownloadUrl;
  std::string UploadSyncUrl;
  std::string Sid;
  std::string WorkDir;
  std::string TargetDir;
  std::string RemoteBase;
  std::string RemotePath;
  std::string Type;
  bool Debug = false;
  std::optional<corvane::remote::AwsCreds> AwsCreds;  // absent: none embedded

  const std::string& GetRemoteBase() const { return RemoteBase; }
  const std::string& GetUploadSyncUrl() const { return UploadSyncUrl; }
  const std::string& GetPreDownloadUrl() const { return PreDownloadUrl; }
};

/// A fresh record: `Debug` is true when CORVANE_DEBUG is exactly "true",
/// `Sid` is CORVANE_SESSION_ID (empty when unset); nothing else is set.
TokenInfo NewToken();

/// Reads a token document into `token` (json_doc.h rules); fields the
/// document does not mention keep their values.
Error ReadToken(const Json& doc, TokenInfo* token);

/// Reads a credentials document into `creds` by the same rules. `type_name`
/// names the record in error texts.
Error ReadAwsCreds(const Json& doc, AwsCreds* creds,
                   std::string_view type_name = "AwsCreds");

/// The written-out form: empty fields and a false `debug` left out,
/// `aws_creds` nested, keys sorted.
nlohmann::json TokenToJson(const TokenInfo& token);
nlohmann::json AwsCredsToJson(const AwsCreds& creds);

/// The written-out form for the debug dump: as TokenToJson, with the values of
/// `sid`, `SecretAccessKey` and `SessionToken` replaced by the mask.
nlohmann::json MaskedTokenJson(const TokenInfo& token);

}  // namespace corvane::remote
