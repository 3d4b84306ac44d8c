// Remote: the handle the transfer commands hold, pairing the loaded access
// token with the run's logger, and NewRemote, which builds it by loading the
// token (environment or prompt), fetching storage credentials when the token
// carries none, and exporting them into the process environment.
//
// Thread-safety: built and loaded on the command's thread; read-only
// afterwards, so a loaded Remote may be read from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "net/client.h"
#include "remote/token.h"

namespace corvane {
class Logger;
}

namespace corvane::remote {

class Remote {
 public:
  /// `http` carries the control-service requests (default: the program's
  /// client); it must outlive the Remote.
  Remote(TokenInfo token, Logger* logger, const net::Client* http = nullptr)
      : token_(std::move(token)),
        logger_(logger),
        http_(http ? http : &net::DefaultClient()) {}

  TokenInfo& GetToken() { return token_; }
  const TokenInfo& GetToken() const { return token_; }
  Logger* logger() const { return logger_; }
  const net::Client& http() const { return *http_; }

  const std::string& GetRemoteBase() const { return token_.GetRemoteBase(); }
  const std::string& GetUploadSyncUrl() const { return token_.GetUploadSyncUrl(); }
  const std::string& GetPreDownloadUrl() const { return token_.GetPreDownloadUrl(); }

  /// A control-service address as a full URL: returned as it is when it
  /// begins with "http://" or "https://" (lower case) or when `api_base_url`
  /// is empty; otherwise `api_base_url` without its trailing "/", one "/",
  /// and `address` without its leading "/".
  std::string GetUrl(std::string_view address) const;

  /// Fills the token from CORVANE_AUTHCODE, or from the token prompt when
  /// that is empty, in the first encoding that matches (a path beginning
  /// with "./" or "/", JSON, YAML after "---", Base64 of JSON, or a sealed
  /// token in Base64); gives `work_dir` and `target_dir` a final "/"; fetches
  /// credentials (GetCreds) when the token has none; fails with "no auth
  /// provided" when there are still none; exports them. With CORVANE_DEBUG
  /// "true" at the start, the masked token is dumped as YAML on stdout
  /// however it ends. Errors: "issue capturing token: ...", "invalid token:
  /// ...", "issue fetching creds: ...", "no auth provided".
  Error Load(const Context& ctx);

  /// Fills `aws_creds` from `creds_url` (a file path, or an HTTP(S) address
  /// posted to with DoHttp); does nothing when `creds_url` is empty. Errors
  /// are returned as they are (the caller wraps them).
  Error GetCreds(const Context& ctx);

 private:
  TokenInfo token_;
  Logger* logger_;
  const net::Client* http_;
};

/// Builds and loads the command's Remote: a fresh token (NewToken), the
/// context's logger, the log line "Loading Token...", then Load. On failure
/// returns Load's error unchanged and no Remote. The context must carry a
/// logger. May show the token prompt on the terminal.
Result<Remote> NewRemote(const Context& ctx);

/// Sets AWS_REGION, AWS_PROFILE, AWS_ACCESS_KEY_ID, AWS_SECRET_ACCESS_KEY and
/// AWS_SESSION_TOKEN, in that order, from the non-empty fields of `creds`;
/// empty fields leave the inherited variable as it is.
void ExportCreds(const AwsCreds& creds);

}  // namespace corvane::remote
