// Thread-safety: see multipart_abort.h.
#include "s3/multipart_abort.h"

namespace corvane::s3 {

// Replaces only the method, key, query and headers; a reused `req` keeps other fields, such as
// `read_body`.
void AbortRequest(const std::string& key, const std::string& upload_id, S3Request* req) {
  req->method = "DELETE";
  req->key = key;
  req->query = {{"uploadId", upload_id}};
  req->headers.clear();
}

}  // namespace corvane::s3
