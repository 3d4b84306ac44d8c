#include "s3/credentials.h"

#include <algorithm>

#include "base/terminal_text.h"
#include "s3/errors.h"

namespace corvane::s3 {

namespace {
// Credentials are replaced a little before their stated expiry so that a
// request signed just before it does not arrive after it.
constexpr auto kExpiryWindow = std::chrono::seconds(10);
}  // namespace

bool HoldsControlCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

Error CheckCredentials(const Credentials& creds) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"AccessKeyId", &creds.access_key_id},
      {"SecretAccessKey", &creds.secret_access_key},
      {"SessionToken", &creds.session_token},
  };
  for (const auto& [name, value] : fields) {
    if (!HoldsControlCharacter(*value)) continue;
    return NewError("InvalidCredentials",
                    std::string(name) + " of the credentials from " + EscapeValue(creds.source) +
                        " holds a control character (a line break, say); they are not used");
  }
  return Error();
}

Result<Credentials> CredentialCache::Get(const Context& ctx) {
  std::lock_guard<std::mutex> lock(mu_);
  if (creds_ && (!creds_->expires ||
                 std::chrono::system_clock::now() + kExpiryWindow < *creds_->expires)) {
    return *creds_;
  }
  creds_.reset();
  Result<Credentials> fresh = provider_(ctx);
  if (!fresh.ok()) return fresh.error();
  // Every source ends here (the environment, the profile, a process, STS,
  // the container and metadata services): one check before any signing.
  if (Error bad = CheckCredentials(*fresh)) return bad;
  creds_ = *fresh;
  return fresh;
}

void CredentialCache::Expire() {
  std::lock_guard<std::mutex> lock(mu_);
  creds_.reset();
}

}  // namespace corvane::s3
