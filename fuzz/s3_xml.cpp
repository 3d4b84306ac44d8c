// Fuzzes the reading of the object store's XML replies: ListObjectsV2 pages
// and error documents (of a failed reply, and of a 2xx reply that may hold
// one), through the plain functions that every request's state machine
// reads them with; each input is one reply body.
//
// The first input byte picks the reply: 0-3 a listing page (200), read as
// up to three pages of one listing, 4-5 an error status with the body as its
// error document, 6-7 a 200 reply to a request whose successful reply may
// still be an error document.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "s3/bucket_client.h"
#include "s3/list.h"

namespace {

using namespace corvane;

s3::BucketClient NewClient() {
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
  return s3::BucketClient(std::move(s));
}

net::Response Head(int status, size_t length) {
  net::Response resp;
  resp.status = status;
  resp.headers = {{"Date", "Mon, 02 Jan 2006 15:04:05 GMT"}, {"x-amz-request-id", "REQ"}};
  resp.content_length = static_cast<int64_t>(length);
  return resp;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] & 7;
  const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (mode < 4) {
    s3::ListParams params;
    params.prefix = "a/";
    params.accept = [](const std::string& key) { return key.size() % 3 != 1; };
    s3::ListingState st;
    // Unsigned, so that the sum of any listed sizes wraps rather than overflows.
    uint64_t total = 0;
    // A page that keeps announcing more pages is read a few times only.
    for (int page = 0; page < 3; ++page) {
      std::vector<s3::ListedObject> entries;
      bool more = false;
      Error err = s3::ReadListPage(body, Head(200, body.size()), params, &st, &entries, &more);
      for (const s3::ListedObject& o : entries) total += static_cast<uint64_t>(o.size) + o.key.size();
      (void)err.message();
      if (err || !more) break;
    }
    (void)s3::ListingEnd(params, st).message();
    return 0;
  }
  const s3::BucketClient client = NewClient();
  const bool ok_reply = mode >= 6;
  const int status = ok_reply ? 200 : (mode == 4 ? 403 : 301 + data[0] % 300);
  const net::Response head = Head(status, body.size());
  Error err = ok_reply ? client.ErrorInOkReply(head, body) : client.DecodeError(head, body);
  (void)err.message();
  return 0;
}
