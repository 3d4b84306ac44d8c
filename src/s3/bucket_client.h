// The bucket client: everything that requests for one bucket share (the
// credentials, the region, the endpoint and addressing style, trust and
// retry policy, the asynchronous client and the offload its requests run
// on), and the plain functions that every way of sending shares: Prepare,
// which addresses and signs one S3 request into an HTTP request, and
// DecodeError, which reads a failed reply. One request as a state machine
// on the loop (credentials, attempts, retries after their backoff) is
// s3/s3_call.h. Bucket clients are opened through BucketClientCache.
//
// Thread-safety: a BucketClient is read-only after creation and may be used
// by many threads at once; its credentials sit behind their own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/offload.h"
#include "net/async_client.h"
#include "net/client.h"
#include "net/http.h"
#include "s3/config.h"
#include "s3/credentials.h"
#include "s3/endpoint.h"
#include "s3/retry.h"
#include "s3/sigv4.h"

namespace corvane::s3 {

/// Options of a bucket client. The first two are the client's identity (the
/// cache key, with the bucket); the rest are hooks with working defaults.
struct ClientOptions {
  /// Largest number of retries of one request; 0 switches retries off.
  int retry_count = 10;
  /// Base URL replacing the standard S3 endpoint; "" for none.
  std::string endpoint;

  /// The environment (default: the process environment).
  EnvLookup env;
  /// The blocking HTTP client of the credential sources (STS, the container
  /// and metadata services), which run on `offload` (default:
  /// net::DefaultClient()); must outlive every client opened with these
  /// options.
  const net::Client* http = nullptr;
  /// The asynchronous client that S3 requests run on (s3/s3_call.h), and
  /// where their blocking work goes (a credentials refresh, and the file
  /// work of the transfers on the same loop). Both are required and must
  /// outlive every client opened with these options; Offload::Run is called
  /// on the async client's loop.
  net::AsyncClient* async = nullptr;
  Offload* offload = nullptr;
  /// Receives a complete output line that the client writes on its own (the
  /// failed region lookup: "ERROR session: fetching region failed: ...",
  /// without a trailing line break). Default: dropped.
  std::function<void(std::string)> write_line;
  /// Debug-level log ("retryable error: ..."). Default: dropped.
  std::function<void(std::string)> debug_log;
  /// Jitter source for retry waits (default: crypto::RandomBelow).
  RandomBelowFn random_below;
  /// The program's name and version for the User-Agent.
  std::string user_agent = "corvane-cli";
};

/// The most of a small reply document (an error, an upload id) that is
/// read: a reply whose body runs past it fails with its own status (see
/// s3/s3_call.h), as no such document is that long.
inline constexpr size_t kMaxReplyDocument = 1 << 20;

/// One S3 request, before addressing and signing.
struct S3Request {
  std::string method = "GET";
  /// The object key; "" addresses the bucket itself.
  std::string key;
  QueryParams query;
  /// Extra headers (Range, Content-Type, ...).
  net::Headers headers;
  /// A small in-memory body.
  std::string body;
  bool has_body = false;
  /// The length of a streamed body (pull_body).
  int64_t body_length = -1;
  std::string content_md5;
  std::string content_sha256;
  /// Marks the User-Agent as the multipart transfer manager's.
  bool transfer_manager = false;
  /// A 2xx reply's body may still be an error document (S3 does that for
  /// CompleteMultipartUpload); the body is then checked before it is handed
  /// on.
  bool ok_reply_may_be_error = false;
  /// The caller fetches a 2xx body again itself when it breaks off (ranged
  /// downloads); the request then ends with that failure at once,
  /// unretried.
  bool caller_retries_body = false;
  /// The transport's buffer for the body (see net::Request::io_buffer).
  size_t io_buffer = 0;
  /// The owner of an asynchronous request (s3/s3_call.h) reads a 2xx
  /// reply's body (S3Call::Owner::OnReplyBody); otherwise it is read only
  /// to be dropped, within its cap.
  bool read_body = false;
  /// An asynchronous request's streamed body of `body_length` bytes comes
  /// from its owner (S3Call::Owner::OnPull), with the digests given in
  /// content_md5 and content_sha256. An in-memory `body` may come with its
  /// digests given too (taken beforehand with the file's bytes); they are
  /// computed from it otherwise.
  bool pull_body = false;
};

/// The transport buffer for a body of `bytes` (-1 when unknown): large
/// bodies get 1 MiB, small ones no more than the transport's default, so
/// hundreds of small objects in flight stay light.
size_t IoBufferFor(int64_t bytes);

class BucketClient {
 public:
  struct Settings {
    std::string bucket;
    std::string region;
    Endpoint endpoint;
    int retry_count = 10;
    std::string profile = "default";
    std::string ca_file;
    std::string execution_env;
    std::shared_ptr<CredentialCache> credentials;
    ClientOptions hooks;
  };
  explicit BucketClient(Settings s);

  /// The HTTP request for one attempt of `req`, addressed and signed with
  /// `creds` now, into `*out` (whose buffers are reused).
  void Prepare(const Credentials& creds, const S3Request& req, net::Request* out) const;

  /// The error of a failed reply: its status, the code and message of an
  /// S3 error document in `body` (or those the status gives), and the
  /// request ids; a 301 names the bucket's region.
  Error DecodeError(const net::Response& resp, std::string_view body) const;

  /// The error a 2xx reply's body holds, when it is an S3 error document
  /// (S3 answers CompleteMultipartUpload that way); ok for any other body.
  Error ErrorInOkReply(const net::Response& resp, std::string_view body) const;

  const std::string& bucket() const { return s_.bucket; }
  const std::string& region() const { return s_.region; }
  const Endpoint& endpoint() const { return s_.endpoint; }
  int retry_count() const { return s_.retry_count; }
  const std::string& profile() const { return s_.profile; }
  /// Credentials as the next request would use them.
  Result<Credentials> GetCredentials(const Context& ctx) const {
    return s_.credentials->Get(ctx);
  }
  CredentialCache& credentials() const { return *s_.credentials; }
  const ClientOptions& hooks() const { return s_.hooks; }
  net::AsyncClient& async() const { return *s_.hooks.async; }
  Offload& offload() const { return *s_.hooks.offload; }

 private:
  Settings s_;
  std::string user_agent_;  // the User-Agent of every request
};

/// The failure of a reply whose body ran past `cap` bytes, the part read
/// for it: with the reply's status, and the code its reason phrase gives
/// (as for a reply without a body), or SerializationError for a 2xx.
Error BodyOverCap(const net::Response& resp, size_t cap);

/// The reason phrase for `status` when the reply carried none (HTTP/2).
std::string StatusText(int status);

}  // namespace corvane::s3
