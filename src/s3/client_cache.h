// Opening bucket clients: resolving configuration, credentials, region
// (discovered with one HEAD on the bucket when nothing names it) and
// endpoint, and the run's cache of clients.
//
// Thread-safety: BucketClientCache is safe from many threads (never the
// loop's: region discovery waits there for its HEAD). Its one lock is held
// for the whole creation of a client, region discovery included, so that
// callers asking at once for the same bucket wait for the first one and
// then share its client.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>

#include "s3/bucket_client.h"

namespace corvane::s3 {

/// Resolves a new bucket client for `bucket` (no caching). Fails when the
/// configuration cannot be loaded, the endpoint override is not a URL, the
/// CA bundle is unusable, or region discovery finds that the bucket does not
/// exist ("NotFound"); another discovery failure is written once through
/// opts.write_line and the client goes on with us-east-1.
Result<std::shared_ptr<const BucketClient>> NewBucketClient(const Context& ctx,
                                                            const ClientOptions& opts,
                                                            const std::string& bucket);

/// "EU" -> "eu-west-1"; "" -> "us-east-1"; other values unchanged.
std::string NormalizeBucketRegion(const std::string& region);

class BucketClientCache {
 public:
  /// The cached client for (opts.retry_count, opts.endpoint, bucket), or a
  /// new one, stored only when it was made without error.
  Result<std::shared_ptr<const BucketClient>> Open(const Context& ctx, const ClientOptions& opts,
                                                   const std::string& bucket);

 private:
  std::mutex mu_;
  std::map<std::tuple<int, std::string, std::string>, std::shared_ptr<const BucketClient>>
      clients_;
};

}  // namespace corvane::s3
