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

namespace {

bool Good(const SharedCredentials& c) {
  return c && (!c->expires || std::chrono::system_clock::now() + kExpiryWindow < *c->expires);
}

}  // namespace

// The offloaded fetch: the provider runs in Work, the waiters hear in
// Finish. One at a time; the cache owns it.
struct CredentialCache::FetchJob final : OffloadJob {
  explicit FetchJob(CredentialCache* c) : cache(c) {}
  void Work() override { outcome = cache->FetchFresh(*ctx); }
  void Finish() override {
    std::vector<CredentialsReady> told;
    told.swap(waiters);
    running = false;
    ctx.reset();
    const Result<SharedCredentials> got = std::move(outcome);
    outcome = Result<SharedCredentials>(SharedCredentials());
    for (const CredentialsReady& ready : told) ready(got);
  }

  CredentialCache* cache;
  // The loop thread's, but for `outcome`, which Work writes and Finish
  // reads after it.
  bool running = false;
  std::optional<Context> ctx;
  std::vector<CredentialsReady> waiters;
  Result<SharedCredentials> outcome{SharedCredentials()};
};

CredentialCache::CredentialCache(CredentialProvider provider)
    : provider_(std::move(provider)), job_(std::make_unique<FetchJob>(this)) {}

CredentialCache::~CredentialCache() = default;

Result<SharedCredentials> CredentialCache::FetchFresh(const Context& ctx) {
  // One provider at a time; the kept credentials' own lock is not held
  // meanwhile, so that Current never waits for a provider.
  std::lock_guard<std::mutex> running(provider_mu_);
  if (SharedCredentials kept = Current()) return kept;
  Expire();
  Result<Credentials> fresh = provider_(ctx);
  if (!fresh.ok()) return fresh.error();
  // Every source ends here (the environment, the profile, a process, STS,
  // the container and metadata services): one check before any signing.
  if (Error bad = CheckCredentials(*fresh)) return bad;
  auto made = std::make_shared<const Credentials>(std::move(fresh).value());
  std::lock_guard<std::mutex> lock(mu_);
  creds_ = made;
  return made;
}

Result<Credentials> CredentialCache::Get(const Context& ctx) {
  Result<SharedCredentials> got = FetchFresh(ctx);
  if (!got.ok()) return got.error();
  return **got;
}

SharedCredentials CredentialCache::Current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return Good(creds_) ? creds_ : SharedCredentials();
}

void CredentialCache::Fetch(const Context& ctx, Offload* offload, CredentialsReady ready) {
  job_->waiters.push_back(std::move(ready));
  if (job_->running) return;
  job_->running = true;
  job_->ctx.emplace(ctx);
  offload->Run(job_.get());
}

void CredentialCache::Expire() {
  std::lock_guard<std::mutex> lock(mu_);
  creds_.reset();
}

}  // namespace corvane::s3
