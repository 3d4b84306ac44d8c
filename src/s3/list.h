// Listing the keys under a prefix with ListObjectsV2, page by page, as a
// state machine on the loop (Listing): a page's request
// (S3Call), its reply read on the offload (the XML, the matcher, the token
// checks), its accepted entries handed to the owner in one batch; the next
// page is asked for only when the owner says it has room for it:
//
//   kPage ─► kRead ─► (entries handed over) ─► kHeld ─► More() ─► kPage ...
//                                                  └─► the last page: done
//
// Thread-safety: a Listing runs on its client's loop thread; the matcher
// (ListParams::accept) runs on the offload's threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/offload.h"
#include "s3/bucket_client.h"
#include "s3/s3_call.h"

namespace corvane::s3 {

/// The largest listing page held in memory: a page of 1,000 keys of the
/// longest kind stays well below it.
inline constexpr size_t kMaxListPage = size_t{32} << 20;

/// One listed key, or one common prefix (a directory) of a delimited listing.
struct ListedObject {
  std::string key;            // the key, or the common prefix
  bool is_prefix = false;     // a common prefix rather than a key
  std::string etag;           // without its '"' characters
  int64_t size = 0;           // 0 when the store gave none
  std::string storage_class;
  std::chrono::system_clock::time_point last_modified;
};

struct ListParams {
  std::string prefix;
  /// Sent only when not empty (a source without wildcards).
  std::string delimiter;
  /// Accepts or rejects a key or common prefix (the caller's wildcard
  /// matcher). Rejected keys are passed over.
  std::function<bool(const std::string& key)> accept;
  /// When true and no key was accepted, ListObjects ends with the error
  /// "no object found" (a source with a key part; false for a bare bucket).
  bool report_empty = true;
};

/// What a listing keeps from one page to the next.
struct ListingState {
  ListingState();
  ~ListingState();
  std::string token;  // the next page's continuation token
  // The tokens followed so far (their digests: a store may send long ones),
  // each with the page that gave it. A store that gives one again would
  // send the listing round without end.
  std::map<std::string, int> followed;
  int page = 0;
  bool found = false;
  std::chrono::system_clock::time_point start;
};

/// The request for the next page of `st`.
void ListPageRequest(const ListParams& params, const ListingState& st, S3Request* req);
/// Collects a page's body, held to kMaxListPage.
Error CollectListPage(std::string* body, std::string_view chunk);
/// Reads one page's reply: its accepted entries onto `out`, and, with
/// `*more`, the token of the next page into `st`; the failures that end a
/// listing (a page that is no listing, a token missing or given again)
/// after its entries.
Error ReadListPage(const std::string& body, const net::Response& resp, const ListParams& params,
                   ListingState* st, std::vector<ListedObject>* out, bool* more);
/// The listing's end once its last page was read: "no object found" when
/// nothing was accepted and `params` asks for it.
Error ListingEnd(const ListParams& params, const ListingState& st);

/// The rules of a listing: each accepted entry comes in the store's order. An accepted key whose last-modified
/// time is later than the listing start (the first page's Date header plus
/// one second, or the local clock when the reply has no readable Date) is
/// skipped without an entry but counts as found.
///
/// A page that says more keys follow (IsTruncated true) must give a
/// continuation token that no page of this listing gave before: a page
/// without one, or with one given already, ends the listing with an error
/// naming what the store sent (the page's own keys have been emitted; none
/// after it are claimed).
///
/// The listing ends with the failure of a page request (after retries),
/// that error, "no object found" (see ListParams::report_empty), or ok.
///
/// The listing as the state machine described above.
///
/// Owner: the copy that expands a source with it, which keeps it, the
/// params and the Sink alive until OnListed.
class Listing final : private S3Call::Owner, private OffloadJob {
 public:
  class Sink {
   public:
    /// One page's accepted entries, in the store's order (the owner may
    /// take them); the listing holds still until More().
    virtual void OnPage(std::vector<ListedObject>* entries) = 0;
    /// The end, exactly once: ok, or the failure (after the entries of the
    /// pages before it).
    virtual void OnListed(const Error& err) = 0;

   protected:
    ~Sink() = default;
  };

  Listing();
  ~Listing();

  void Start(const Context& ctx, const BucketClient& client, const ListParams& params,
             Sink* sink);
  /// After OnPage: asks for the next page (or ends the listing when that
  /// was the last). With `go` false the listing ends at once, well.
  void More(bool go = true);

  bool running() const { return state_ != State::kIdle; }

 private:
  enum class State { kIdle, kPage, kRead, kHeld };

  void Page();
  void End(const Error& err);
  Result<net::Flow> OnReplyBody(const net::Response& head, std::string_view chunk) override;
  void OnAttempt() override;
  void OnDone(const Error& err) override;
  void Work() override;
  void Finish() override;

  State state_ = State::kIdle;
  std::optional<Context> ctx_;
  const BucketClient* client_ = nullptr;
  const ListParams* params_ = nullptr;
  Sink* sink_ = nullptr;
  ListingState st_;
  S3Request req_;
  S3Call call_;
  std::string body_;
  // The page's reading, on the offload.
  std::vector<ListedObject> entries_;
  Error page_error_;
  bool more_ = false;
};

}  // namespace corvane::s3
