// Credentials and their cache. The cache fetches credentials from its
// provider on first use, keeps them until they expire (or until a request
// reports them expired) and then fetches them again.
//
// Thread-safety: CredentialCache is safe to use from many threads; the
// provider runs under the cache's lock, so it is called by one thread at a
// time. The free functions are pure.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "s3/sigv4_keys.h"

namespace corvane::s3 {

struct Credentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
  /// The source that supplied them ("EnvConfigCredentials", ...).
  std::string source;
  /// When they stop being valid; nullopt for credentials that do not expire.
  std::optional<std::chrono::system_clock::time_point> expires;
  /// The signing keys derived from these credentials (s3/sigv4_keys.h),
  /// shared by every copy and ended with the last one.
  std::shared_ptr<SigningKeys> signing_keys = std::make_shared<SigningKeys>();
};

/// The most of one credentials reply (a credential process's output, a
/// credentials service's or STS's reply) that a source holds in memory; real
/// ones are a few kilobytes.
inline constexpr size_t kMaxCredentialsReply = 1 << 20;

/// True when `text` holds a C0 control character (CR, LF, NUL, ...) or DEL:
/// text that must never go into a request header, where a line break would
/// end the header and begin another of the sender's choosing.
bool HoldsControlCharacter(std::string_view text);

/// Refuses credentials whose access key ID, secret access key or session
/// token holds a control character: each of them goes into a request header
/// (the signature's Authorization, X-Amz-Security-Token). The error, code
/// "InvalidCredentials", names the field and the source, never the value.
Error CheckCredentials(const Credentials& creds);

/// Fetches credentials; returns an error when its source has none.
using CredentialProvider = std::function<Result<Credentials>(const Context&)>;

class CredentialCache {
 public:
  explicit CredentialCache(CredentialProvider provider) : provider_(std::move(provider)) {}

  /// The kept credentials, or freshly fetched ones when there are none yet,
  /// they have expired or were marked expired. Fresh ones that
  /// CheckCredentials refuses are an error. Errors are not kept: the next
  /// call asks the provider again.
  Result<Credentials> Get(const Context& ctx);

  /// Marks the kept credentials expired (after an expired-token reply).
  void Expire();

 private:
  CredentialProvider provider_;
  std::mutex mu_;
  std::optional<Credentials> creds_;
};

}  // namespace corvane::s3
