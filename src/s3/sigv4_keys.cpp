// Thread-safety: see sigv4_keys.h.
#include "s3/sigv4_keys.h"

#include "platform/crypto.h"

namespace corvane::s3 {

std::string DeriveSigningKey(std::string_view secret, std::string_view day,
                             std::string_view region, std::string_view service) {
  std::string key = crypto::HmacSha256("AWS4" + std::string(secret), day);
  key = crypto::HmacSha256(key, region);
  key = crypto::HmacSha256(key, service);
  return crypto::HmacSha256(key, "aws4_request");
}

std::string SigningKeys::Get(std::string_view secret, std::string_view day,
                             std::string_view region, std::string_view service) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const Kept& k : kept_) {
      if (!k.key.empty() && k.day == day && k.region == region && k.service == service &&
          k.secret == secret) {
        return k.key;
      }
    }
  }
  // Derived outside the lock: two threads may both derive the same key on
  // the first request of a day, which costs less than making the others
  // wait.
  std::string key = DeriveSigningKey(secret, day, region, service);
  std::lock_guard<std::mutex> lock(mu_);
  Kept* slot = nullptr;
  for (Kept& k : kept_) {
    // The same scope's key of another day or secret is stale: replace it.
    if (k.key.empty() || (k.region == region && k.service == service)) {
      slot = &k;
      break;
    }
  }
  if (slot == nullptr) {
    slot = &kept_[next_];
    next_ = (next_ + 1) % kKept;
  }
  slot->secret.assign(secret);
  slot->day.assign(day);
  slot->region.assign(region);
  slot->service.assign(service);
  slot->key = key;
  return key;
}

}  // namespace corvane::s3
