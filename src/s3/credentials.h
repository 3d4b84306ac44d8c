// Credentials and their cache. The cache fetches credentials from its
// provider on first use, keeps them until they expire (or until a request
// reports them expired) and then fetches them again.
//
// Requests on a loop never wait for a provider there: they take the kept
// credentials (Current) when there are good ones, and otherwise ask for a
// fetch (Fetch), which runs the provider (the environment's keys, a profile,
// a credential process, STS, the container or metadata service, all behind
// the blocking HTTP client) as one offloaded job for all who ask meanwhile,
// and tells each of them on the loop.
//
// Thread-safety: CredentialCache is safe to use from many threads; the
// provider runs on one thread at a time (a blocking Get's, or the offload's
// for a Fetch), and Current never waits for it. Fetch's callers and its
// job's end are on one loop. The free functions are pure.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/offload.h"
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

using SharedCredentials = std::shared_ptr<const Credentials>;

/// Told the outcome of a Fetch, on the loop.
using CredentialsReady = std::function<void(const Result<SharedCredentials>& creds)>;

class CredentialCache {
 public:
  explicit CredentialCache(CredentialProvider provider);
  ~CredentialCache();
  CredentialCache(const CredentialCache&) = delete;
  CredentialCache& operator=(const CredentialCache&) = delete;

  /// The kept credentials, or freshly fetched ones when there are none yet,
  /// they have expired or were marked expired. Fresh ones that
  /// CheckCredentials refuses are an error. Errors are not kept: the next
  /// call asks the provider again. Blocks while the provider runs.
  Result<Credentials> Get(const Context& ctx);

  /// The kept credentials while they are good (not expired, nor marked
  /// so); null when a fetch is needed. Never blocks on the provider.
  SharedCredentials Current() const;

  /// Fetches fresh credentials as Get does, on `offload`, and tells `ready`
  /// on the offload's loop (never inside this call). While a fetch runs,
  /// later callers wait for its outcome instead of starting another; it
  /// runs under the first caller's context. Loop thread only.
  void Fetch(const Context& ctx, Offload* offload, CredentialsReady ready);

  /// Marks the kept credentials expired (after an expired-token reply).
  void Expire();

 private:
  struct FetchJob;
  // The kept credentials when good, or the provider's fresh ones.
  Result<SharedCredentials> FetchFresh(const Context& ctx);

  CredentialProvider provider_;
  std::mutex provider_mu_;   // held while the provider runs
  mutable std::mutex mu_;
  SharedCredentials creds_;  // guarded by mu_
  std::unique_ptr<FetchJob> job_;
};

}  // namespace corvane::s3
