// An in-memory S3 store behind the in-process HTTP client, for unit tests of
// the object-store client and the copy engine that need no listening socket.
// It answers path-style requests to http://s3.test/<bucket>/<key>: HEAD on a
// bucket (with its region), ListObjectsV2 in pages, HEAD, ranged GET (with
// If-Match), PUT, the multipart upload operations and the listing of open
// uploads. Every stored version of an object has an ETag of its own
// ("v<number>"). Signatures are not checked.
//
// A test can take over any request with `intercept` (a hostile or broken
// store): it sees the request first and may answer it itself.
//
// Thread-safety: requests may arrive from many threads at once; the object
// map sits behind one lock. Set `intercept` and `page_size` before requests
// start.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "fake_client.h"
#include "net/async_client.h"

namespace corvane::net::testing {

class FakeS3 {
 public:
  static constexpr const char* kEndpoint = "http://s3.test";

  explicit FakeS3(std::string region = "us-east-1");

  void CreateBucket(const std::string& bucket);
  void Put(const std::string& bucket, const std::string& key, std::string data,
           std::string storage_class = "STANDARD");
  /// The stored object, or nullopt.
  std::optional<std::string> Get(const std::string& bucket, const std::string& key) const;
  /// The content type the object was stored with.
  std::string ContentType(const std::string& bucket, const std::string& key) const;
  /// Every key of the bucket with its data.
  std::map<std::string, std::string> Objects(const std::string& bucket) const;
  /// Multipart uploads opened and neither completed nor aborted.
  size_t OpenUploads() const;

  /// The client to hand to the code under test.
  const Client* client() const { return &client_; }
  /// The same as the fake it is (what an asynchronous fake answers through).
  const FakeClient* fake_client() const { return &client_; }
  /// An asynchronous client on `loop` whose requests this store answers
  /// (and records) as it does the blocking client's.
  std::unique_ptr<AsyncClient> AsyncClientOn(Loop* loop) const;
  std::vector<RecordedRequest> requests() const { return client_.requests(); }

  /// Sees every request first; an answer replaces the store's own.
  std::function<std::optional<CannedReply>(const RecordedRequest&)> intercept;
  /// Sees every request the store itself answers; a number cuts that
  /// reply's body after so many bytes (the store has done its work: a
  /// reply lost on the way).
  std::function<std::optional<size_t>(const RecordedRequest&)> cut_reply;
  /// Sees every request the store itself answers; true loses that reply
  /// whole (the store has done its work, and the request fails as a
  /// time-out without any reply).
  std::function<bool(const RecordedRequest&)> lose_reply;
  /// Sees every request the store itself answers, with the reply it made,
  /// and may change that reply (the store has done its work: a reply
  /// garbled on the way).
  std::function<void(const RecordedRequest&, CannedReply*)> reshape_reply;
  /// Keys per listing page.
  size_t page_size = 1000;
  /// How far the store's clock is ahead of this machine's: it shows in the
  /// Date of the listing of open uploads and in the Initiated times there
  /// (to the millisecond). May change between requests.
  std::atomic<int64_t> clock_offset_ms{0};

 private:
  struct Object {
    std::string data;
    std::string content_type;
    std::string storage_class;
    std::string etag;  // quoted
  };
  struct Upload {
    std::string bucket, key, content_type;
    std::map<int, std::string> parts;
    std::string initiated;  // ISO 8601
  };
  std::string NextEtag();  // under mu_
  std::chrono::system_clock::time_point StoreNow() const;
  CannedReply Serve(const RecordedRequest& req);
  CannedReply Answer(const RecordedRequest& req);
  CannedReply List(const std::string& bucket, const std::map<std::string, std::string>& query);
  CannedReply ListUploads(const std::string& bucket,
                          const std::map<std::string, std::string>& query);

  std::string region_;
  mutable std::mutex mu_;
  std::set<std::string> buckets_;
  std::map<std::string, std::map<std::string, Object>> objects_;
  std::map<std::string, Upload> uploads_;
  int next_upload_ = 1;
  int next_version_ = 1;
  FakeClient client_;
};

/// The S3 error document a store sends with a failed reply.
std::string S3ErrorDoc(const std::string& code, const std::string& message);

}  // namespace corvane::net::testing
