/*
 * Turns caller options and the loaded configuration into a ready bucket client, and keeps finished
 * clients by retry count, endpoint and bucket. On a miss, Open calls NewBucketClient while holding
 * its lock. That function checks the CA bundle, resolves an endpoint and sets up the credentials
 * before a client exists. When the configuration names no region, a temporary client first sends a
 * HEAD, and its answer may replace region and endpoint in the settings of the final client.
 */
#include "s3/client_cache.h"

#include "platform/fs.h"
#include "s3/credential_chain.h"
#include "s3/errors.h"
#include "s3/s3_call.h"

namespace corvane::s3 {

namespace {

// A bundle must open and hold at least one certificate. One that opens but
// cannot be read (a directory) holds none.
Error CheckCaBundle(const std::string& path) {
  // Far above any real bundle; only keeps a device named by mistake from
  // filling memory.
  constexpr size_t kMaxBundleBytes = 64 << 20;
  Result<std::string> pem = platform::ReadFile(path, kMaxBundleBytes);
  const auto* sys = pem.ok() ? nullptr : pem.error().As<platform::SysError>();
  // A failure in any step after the open still counts as opened, so a directory is reported as
  // holding no certificate, not as unreadable.
  const bool opened = pem.ok() || (sys && sys->op != "open");
  if (!pem.ok() || pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    Error cause = Error::New(opened ? "no certificate found in " + path : "open " + path + ": cannot read file");
    return NewError("LoadCustomCABundleError", "failed to load custom CA bundle PEM file", cause);
  }
  return Error();
}

}  // namespace

std::string NormalizeBucketRegion(const std::string& region) {
  if (region.empty()) return "us-east-1";
  if (region == "EU") return "eu-west-1";
  return region;
}

Result<std::shared_ptr<const BucketClient>> NewBucketClient(const Context& ctx,
                                                            const ClientOptions& opts,
                                                            const std::string& bucket) {
  // The defaults go into a copy, as the caller's options are const; the copy ends up in the
  // client's settings.
  ClientOptions hooks = opts;
  if (!hooks.env) hooks.env = ProcessEnv();
  if (!hooks.http) hooks.http = &net::DefaultClient();
  Result<Config> cfg = LoadConfig(hooks.env);
  if (!cfg.ok()) return cfg.error();
  if (!cfg->ca_bundle.empty()) {
    if (Error err = CheckCaBundle(cfg->ca_bundle)) return err;
  }
  const std::string discovery_region = "us-east-1";
  Result<Endpoint> ep =
      ResolveEndpoint(opts.endpoint, cfg->region.empty() ? discovery_region : cfg->region,
                      cfg->us_east_1_regional, bucket);
  if (!ep.ok()) return ep.error();

  BucketClient::Settings s;
  s.bucket = bucket;
  s.region = cfg->region.empty() ? discovery_region : cfg->region;
  s.endpoint = *ep;
  s.retry_count = opts.retry_count;
  s.profile = cfg->profile;
  s.ca_file = cfg->ca_bundle;
  s.execution_env = cfg->execution_env;
  s.credentials = std::make_shared<CredentialCache>(
      MakeCredentialChain(ChainOptions{*cfg, hooks.env, hooks.http, s.region}));
  s.hooks = hooks;

  // The probe takes a copy of the settings, but the credentials pointer in it leads to the same
  // cache, so the final client can reuse what the HEAD obtained.
  if (cfg->region.empty()) {
    // Nothing names the region: ask the bucket, in us-east-1, once.
    BucketClient probe(s);
    S3Request head;
    head.method = "HEAD";
    net::Response resp;
    Error err = SendAndWait(ctx, probe, head, &resp);
    // The header is looked at before the error, because S3 names the region on refusals too: a 403
    // carrying "eu-west-1" settles the region.
    const std::string* header = resp.Header("x-amz-bucket-region");
    if (header && !header->empty()) {
      s.region = NormalizeBucketRegion(*header);
    } else if (err) {
      if (HasCode(err, "NotFound")) return err;
      if (hooks.write_line) hooks.write_line("ERROR session: fetching region failed: " + err.message());
    }
    // The first endpoint was resolved for us-east-1 and stays right only if the bucket is there.
    if (s.region != discovery_region) {
      Result<Endpoint> regional =
          ResolveEndpoint(opts.endpoint, s.region, cfg->us_east_1_regional, bucket);
      if (!regional.ok()) return regional.error();
      s.endpoint = *regional;
    }
  }
  return std::shared_ptr<const BucketClient>(std::make_shared<BucketClient>(std::move(s)));
}

Result<std::shared_ptr<const BucketClient>> BucketClientCache::Open(const Context& ctx,
                                                                    const ClientOptions& opts,
                                                                    const std::string& bucket) {
  std::lock_guard<std::mutex> lock(mu_);
  // The hooks are not part of the key, so a later caller with other hooks gets the client made
  // with the first caller's.
  auto key = std::make_tuple(opts.retry_count, opts.endpoint, bucket);
  auto it = clients_.find(key);
  if (it != clients_.end()) return it->second;
  Result<std::shared_ptr<const BucketClient>> c = NewBucketClient(ctx, opts, bucket);
  // A failure is not stored, so the next call for this bucket tries again.
  if (c.ok()) clients_.emplace(key, *c);
  return c;
}

}  // namespace corvane::s3
