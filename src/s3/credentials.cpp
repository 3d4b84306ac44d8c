#include "s3/credentials.h"

namespace corvane::s3 {

namespace {
// Credentials are replaced a little before their stated expiry so that a
// request signed just before it does not arrive after it.
constexpr auto kExpiryWindow = std::chrono::seconds(10);
}  // namespace

Result<Credentials> CredentialCache::Get(const Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  if (creds_ && (!creds_->expires ||
                 std::chrono::system_clock::now() + kExpiryWindow < *creds_->expires)) {
    return *creds_;
  }
  creds_.reset();
  Result<Credentials> fresh = provider_(ctx);
  if (!fresh.ok()) return fresh.error();
  creds_ = *fresh;
  return fresh;
}

void CredentialCache::Expire() {
  std::lock_guard<std::mutex> lock(mu_);
  creds_.reset();
}

}  // namespace corvane::s3
