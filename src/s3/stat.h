// The status of one object (HeadObject).
//
// Thread-safety: runs on the caller's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/context.h"
#include "s3/bucket_client.h"

namespace corvane::s3 {

struct ObjectInfo {
  std::string etag;  // without its '"' characters
  int64_t size = 0;  // Content-Length, 0 when absent
  std::chrono::system_clock::time_point last_modified;
};

/// What the head of a HEAD's reply says of the object.
ObjectInfo ObjectInfoOf(const net::Response& head);

/// The request of a HEAD on `key`.
void StatRequest(const std::string& key, S3Request* req);

/// HEAD on `key`. A missing object fails with the store's error, whose code
/// is "NotFound" (HasCode); the caller turns that into its own not-found
/// error naming the object. Other failures are returned as they are.
Result<ObjectInfo> StatObject(const Context& ctx, const BucketClient& client,
                              const std::string& key);

}  // namespace corvane::s3
