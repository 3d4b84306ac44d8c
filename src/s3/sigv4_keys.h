// The Signature V4 signing key, kept for one set of credentials. The key of
// a day, region and service is four HMACs of the secret; every request of
// that day to that region and service signs with the same key, so it is
// derived once a day instead of for every request (the signature itself is
// then one HMAC).
//
// Owner: the Credentials it belongs to (s3/credentials.h). Every copy of
// them shares it, and it ends with their last copy: neither the keys nor the
// secret they came from outlive the credentials. A key serves only the
// secret it was derived from, so credentials whose secret was changed in
// place get a new one.
//
// Thread-safety: Get may be called from many threads at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace corvane::s3 {

/// The signing key of `secret` for `day` (YYYYMMDD), `region` and
/// `service`: HMAC-SHA256 of "aws4_request" under the key chained from
/// "AWS4" + secret through day, region and service.
std::string DeriveSigningKey(std::string_view secret, std::string_view day,
                             std::string_view region, std::string_view service);

class SigningKeys {
 public:
  /// DeriveSigningKey's result, derived only when no kept key matches.
  std::string Get(std::string_view secret, std::string_view day, std::string_view region,
                  std::string_view service);

 private:
  struct Kept {
    std::string secret;
    std::string day;
    std::string region;
    std::string service;
    std::string key;
  };
  // A bucket client signs for one region and service; region discovery and
  // STS add one each.
  static constexpr size_t kKept = 4;

  std::mutex mu_;
  Kept kept_[kKept];  // guarded by mu_
  size_t next_ = 0;   // the slot the next new key replaces; guarded by mu_
};

}  // namespace corvane::s3
