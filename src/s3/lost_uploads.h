// Multipart uploads that the store opened for a CreateMultipartUpload whose
// reply never reached the program whole: the reply broke off, or the
// request timed out or lost its connection after it was sent. The retry
// opens another upload, and the first would stay open at the store (its
// parts stored and billed) with nobody to close it.
//
// The id is read from what arrived of a broken reply when it holds the
// whole id. When it does not, the store's own listing of the key's open
// uploads tells which ones they were: uploads of the same key opened while
// the lost attempt was under way (by the store's clock: the broken reply's
// Date, or this machine's clock set against the listing's Date) that are
// not the upload the program goes on with. Another client opening an
// upload of the very same key in that time would lose it too; two clients
// writing one key at the same moment replace each other's object anyway,
// and nothing of a local file is lost.
//
// An attempt that got no reply at all (it timed out waiting for one, or its
// connection broke first) may still be under way at the store: a store
// slow to answer, or a proxy holding the request, opens that upload after
// the program has looked. Such attempts are looked for once more when the
// object's upload has ended (completed or aborted), counting every upload
// of the key opened from the attempt until that look; another client's
// upload of the same key opened in that time is aborted too.
//
// Thread-safety: a LostUploads belongs to one request; AbortLostUploads
// blocks its caller.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "net/http.h"
#include "s3/bucket_client.h"
#include "s3/time_format.h"

namespace corvane::s3 {

/// Leeway around the time of a lost attempt: a Date has whole seconds, and
/// the store opens the upload some time after the request is sent.
inline constexpr std::chrono::seconds kLostUploadLeeway{5};

struct LostUploads {
  /// When an upload may have been opened for a lost attempt.
  struct Window {
    TimePoint from;
    TimePoint to;
    bool store_clock = false;  // false: this machine's clock
    /// No reply came: the store may open the upload later still.
    bool no_reply = false;
  };
  /// Ids read from broken replies.
  std::vector<std::string> ids;
  /// The lost attempts whose id did not arrive.
  std::vector<Window> unread;

  /// Records a failed attempt sent at `sent` (this machine's clock) that
  /// may have opened an upload: a 2xx reply (`head`) that broke off after
  /// `partial` arrived, or a failure after the request may have reached
  /// the store (`err`: a time-out, a reset, a broken connection). An
  /// attempt that never reached the store (a refused connection, a name
  /// not resolved) or that the store refused records nothing.
  void Add(TimePoint sent, const net::Response& head, std::string_view partial, const Error& err);
  bool empty() const { return ids.empty() && unread.empty(); }
  /// The attempts that got no reply, each window stretched to now (this
  /// machine's clock) plus the leeway: what to look for once more when
  /// the object's upload has ended.
  LostUploads Late() const;
};

/// The upload id in an InitiateMultipartUploadResult document that may be
/// cut anywhere; "" unless it holds the id's element whole.
std::string UploadIdIn(std::string_view partial);

/// Aborts every upload of `key` that `lost` names or points to, never
/// `keep` (the upload the caller goes on with; "" for none). Failures are
/// ignored, as for every abort; runs with the grace of the multipart
/// requests after an interrupt.
void AbortLostUploads(const Context& ctx, const BucketClient& client, const std::string& key,
                      const LostUploads& lost, const std::string& keep);

}  // namespace corvane::s3
