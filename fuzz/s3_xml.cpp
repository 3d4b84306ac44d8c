// Fuzzes the reading of the object store's XML replies: ListObjectsV2 pages
// and error documents (of a failed reply, and of a 2xx reply that may hold
// one). The replies come from an in-process client, so nothing goes on the
// network; each input is one reply body.
//
// The first input byte picks the reply: 0-3 a listing page (200), 4-5 an
// error status with the body as its error document, 6-7 a 200 reply to a
// request whose successful reply may still be an error document.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "s3/bucket_client.h"
#include "s3/list.h"

namespace {

using namespace corvane;

// Answers every request with one canned reply.
class CannedClient final : public net::Client {
 public:
  CannedClient(int status, std::string body) : status_(status), body_(std::move(body)) {}
  Error Do(const Context&, const net::Request&, net::Response* resp,
           const net::BodySink& sink) const override {
    // A page that keeps announcing more pages is served a few times only.
    if (++calls_ > 3) return Error::New("connection reset by peer");
    *resp = net::Response();
    resp->status = status_;
    resp->headers = {{"Date", "Mon, 02 Jan 2006 15:04:05 GMT"}, {"x-amz-request-id", "REQ"}};
    resp->content_length = static_cast<int64_t>(body_.size());
    if (!body_.empty() && sink) return sink(*resp, body_);
    return Error();
  }

 private:
  int status_;
  std::string body_;
  mutable int calls_ = 0;
};

s3::BucketClient NewClient(const net::Client* http) {
  s3::BucketClient::Settings s;
  s.bucket = "bucket";
  s.region = "us-east-1";
  s.endpoint.scheme = "http";
  s.endpoint.host_port = "127.0.0.1:9";
  s.endpoint.path_style = true;
  s.retry_count = 0;
  s.credentials = std::make_shared<s3::CredentialCache>([](const Context&) {
    s3::Credentials c;
    c.access_key_id = "AKIDEXAMPLE";
    c.secret_access_key = "secret";
    c.source = "fuzz";
    return Result<s3::Credentials>(c);
  });
  s.hooks.http = http;
  return s3::BucketClient(std::move(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] & 7;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  Context ctx;
  if (mode < 4) {
    CannedClient http(200, std::move(body));
    s3::BucketClient client = NewClient(&http);
    s3::ListParams params;
    params.prefix = "a/";
    params.accept = [](const std::string& key) { return key.size() % 3 != 1; };
    // Unsigned, so that the sum of any listed sizes wraps rather than overflows.
    uint64_t total = 0;
    (void)s3::ListObjects(ctx, client, params, [&](const s3::ListedObject& o) {
      total += static_cast<uint64_t>(o.size) + o.key.size();
      return true;
    });
    return 0;
  }
  const bool ok_reply = mode >= 6;
  const int status = ok_reply ? 200 : (mode == 4 ? 403 : 301 + data[0] % 300);
  CannedClient http(status, std::move(body));
  s3::BucketClient client = NewClient(&http);
  s3::S3Request req;
  req.method = ok_reply ? "POST" : "GET";
  req.key = "a/b";
  req.ok_reply_may_be_error = ok_reply;
  net::Response resp;
  Error err = client.Send(ctx, req, &resp, [](const net::Response&, std::string_view) {
    return Error();
  });
  (void)err.message();
  return 0;
}
