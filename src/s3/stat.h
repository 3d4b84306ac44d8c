// The status of one object (HeadObject).
//
// Thread-safety: plain functions.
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

/// The request of a HEAD on `key` (an S3Call's: a missing object fails with
/// the store's error, whose code is "NotFound").
void StatRequest(const std::string& key, S3Request* req);



}  // namespace corvane::s3
