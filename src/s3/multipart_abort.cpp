// Thread-safety: see multipart_abort.h.
#include "s3/multipart_abort.h"

namespace corvane::s3 {

void AbortMultipartUpload(const Context& ctx, const BucketClient& client, const std::string& key,
                          const std::string& upload_id) {
  S3Request req;
  req.method = "DELETE";
  req.key = key;
  req.query = {{"uploadId", upload_id}};
  net::Response resp;
  client.Send(ctx.WithGrace(kMultipartGrace), req, &resp, nullptr);
}

}  // namespace corvane::s3
