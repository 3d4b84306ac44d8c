/*
 * Builds the HEAD request for one object and reads its reply's headers into an ObjectInfo, where a
 * missing header or unreadable date leaves the default.
 */
#include "s3/stat.h"

#include "s3/time_format.h"

namespace corvane::s3 {

void StatRequest(const std::string& key, S3Request* req) {
  req->method = "HEAD";
  req->key = key;
  req->query.clear();
  req->headers.clear();
}

ObjectInfo ObjectInfoOf(const net::Response& resp) {
  ObjectInfo info;
  if (const std::string* etag = resp.Header("ETag")) {
    for (char c : *etag) {
      if (c != '"') info.etag.push_back(c);
    }
  }
  if (const std::string* lm = resp.Header("Last-Modified")) {
    if (auto t = ParseHttpDate(*lm)) info.last_modified = *t;
  }
  info.size = resp.content_length > 0 ? resp.content_length : 0;
  // The header, when present, overrides content_length; strtoll turns text without a leading
  // number into 0.
  if (const std::string* cl = resp.Header("Content-Length")) {
    info.size = std::strtoll(cl->c_str(), nullptr, 10);
  }
  return info;
}

}  // namespace corvane::s3
