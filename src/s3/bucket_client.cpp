#include "s3/bucket_client.h"

#include <algorithm>
#include <memory>

#include <pugixml.hpp>

#include "base/base64.h"
#include "platform/crypto.h"
#include "platform/env.h"
#include "s3/errors.h"

namespace corvane::s3 {

namespace {

constexpr int64_t kExpectContinueFrom = 2 * 1024 * 1024;
// Error documents are small; a reply that is not one is cut off here.
const char* const kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Makes an error code out of a reason phrase: "Not Found" becomes "NotFound".
std::string RemoveBlanks(std::string s) {
  std::string out;
  for (char c : s) {
    if (c != ' ') out.push_back(c);
  }
  return out;
}

}  // namespace

Error BodyOverCap(const net::Response& resp, size_t cap) {
  const std::string* rid = resp.Header("x-amz-request-id");
  const std::string* hid = resp.Header("x-amz-id-2");
  const bool ok_reply = resp.status >= 200 && resp.status <= 299;
  const std::string reason = resp.reason.empty() ? StatusText(resp.status) : resp.reason;
  std::string code = ok_reply ? "SerializationError" : RemoveBlanks(reason);
  if (code.empty()) code = "UnknownError";
  return NewRequestFailure(code, "reply body larger than " + std::to_string(cap) + " bytes",
                           resp.status, rid ? *rid : "", hid ? *hid : "");
}

// Clamps to between 16 KiB and 1 MiB: 5,000 bytes get 16,384, 100,000 get exactly that, and an
// unknown size gets the maximum.
size_t IoBufferFor(int64_t bytes) {
  constexpr int64_t kSmall = 16 << 10, kLarge = 1 << 20;
  if (bytes < 0) return static_cast<size_t>(kLarge);
  return static_cast<size_t>(std::clamp(bytes, kSmall, kLarge));
}

// These phrases also become error codes through DecodeError, so rewording one changes codes that
// callers compare, such as "NotFound". Other statuses give an empty string.
std::string StatusText(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 416: return "Requested Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

BucketClient::BucketClient(Settings s) : s_(std::move(s)) {
  if (!s_.hooks.random_below) s_.hooks.random_below = crypto::RandomBelow;
  user_agent_ = s_.hooks.user_agent + " (" + platform::OsName() + "; " + platform::ArchName() + ")";
  if (!s_.execution_env.empty()) user_agent_ += " exec-env/" + s_.execution_env;
}

void BucketClient::Prepare(const Credentials& creds, const S3Request& req,
                           net::Request* out) const {
  const std::string query = CanonicalQuery(req.query);
  const Target target = Address(s_.endpoint, s_.bucket, req.key, query);

  const bool streamed = req.pull_body;
  const bool with_body = streamed || req.has_body || !req.body.empty();
  SigningInput in;
  in.method = req.method;
  in.host = target.host;
  in.path = target.path;
  in.query = req.query;
  in.headers = req.headers;
  if (with_body) {
    std::string md5 = !req.content_md5.empty() || streamed ? req.content_md5
                                                           : Base64Encode(crypto::Md5(req.body));
    in.payload_hash = !req.content_sha256.empty() || streamed
                          ? req.content_sha256
                          : crypto::Hex(crypto::Sha256(req.body));
    in.headers.push_back({"Content-Md5", std::move(md5)});
  } else {
    in.payload_hash = kEmptySha256;
  }
  in.headers.push_back({"X-Amz-Content-Sha256", in.payload_hash});
  Sign(&in, creds, s_.region, "s3", std::chrono::system_clock::now());

  net::Request& h = *out;
  h.method = req.method;
  h.url = target.url;
  h.headers = std::move(in.headers);
  h.ca_file = s_.ca_file;
  h.max_redirects = 0;
  h.io_buffer = req.io_buffer;
  h.user_agent = user_agent_;
  if (req.transfer_manager) h.user_agent += " S3Manager";
  h.body.clear();
  h.has_body = false;
  h.body_length = -1;
  h.pull_body = false;
  int64_t length = 0;
  if (streamed) {
    h.pull_body = true;
    h.body_length = req.body_length;
    length = req.body_length;
  } else if (with_body) {
    h.body = req.body;
    h.has_body = true;
    length = static_cast<int64_t>(req.body.size());
  }
  h.expect_continue = req.method == "PUT" && with_body && length >= kExpectContinueFrom;
}

Error BucketClient::ErrorInOkReply(const net::Response& resp, std::string_view body) const {
  pugi::xml_document doc;
  if (!body.empty() && doc.load_buffer(body.data(), body.size()) &&
      std::string_view(doc.document_element().name()) == "Error") {
    return DecodeError(resp, body);
  }
  return Error();
}

Error BucketClient::DecodeError(const net::Response& resp, std::string_view body) const {
  const std::string* rid = resp.Header("x-amz-request-id");
  const std::string* hid = resp.Header("x-amz-id-2");
  std::string request_id = rid ? *rid : "";
  std::string host_id = hid ? *hid : "";
  if (resp.status == 301) {
    std::string msg = "incorrect region, the bucket is not in '" + s_.region +
                      "' region at endpoint '" + s_.endpoint.override_text + "'";
    const std::string* actual = resp.Header("x-amz-bucket-region");
    if (actual && !actual->empty()) msg += ", bucket is in '" + *actual + "' region";
    return NewRequestFailure("BucketRegionError", msg, resp.status, request_id, host_id);
  }
  std::string reason = resp.reason.empty() ? StatusText(resp.status) : resp.reason;
  if (body.empty()) {
    return NewRequestFailure(RemoveBlanks(reason), reason, resp.status, request_id, host_id);
  }
  pugi::xml_document doc;
  pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  pugi::xml_node root = doc.document_element();
  if (!parsed || std::string_view(root.name()) != "Error") {
    Error cause = Error::New(parsed ? "unexpected element <" + std::string(root.name()) + ">"
                                    : std::string(parsed.description()));
    return NewRequestFailure("SerializationError", "failed to unmarshal error message",
                             resp.status, request_id, host_id, cause);
  }
  std::string code = root.child("Code").text().get();
  std::string message = root.child("Message").text().get();
  if (request_id.empty()) request_id = root.child("RequestId").text().get();
  if (host_id.empty()) host_id = root.child("HostId").text().get();
  if (code.empty()) {
    code = RemoveBlanks(reason);
    if (message.empty()) message = reason;
  }
  return NewRequestFailure(code, message, resp.status, request_id, host_id);
}

}  // namespace corvane::s3
