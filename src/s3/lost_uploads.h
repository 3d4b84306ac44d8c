// Multipart uploads that the store opened for a CreateMultipartUpload whose
// reply broke off: the retry opens another one, and the first would stay
// open at the store (its parts stored and billed) with nobody to close it.
//
// The id is read from what arrived of the broken reply when it holds the
// whole id. When it does not, the store's own listing of the key's open
// uploads tells which one it was: an upload of the same key opened within
// a few seconds of the broken reply (by the store's clock, from the reply's
// Date) that is not the upload the retry got. Another client opening an
// upload of the very same key within those seconds would lose that upload
// too; two clients writing one key at the same moment replace each other's
// object anyway, and nothing of a local file is lost.
//
// Thread-safety: a LostUploads belongs to one request; AbortLostUploads
// blocks its caller.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "net/http.h"
#include "s3/bucket_client.h"
#include "s3/time_format.h"

namespace corvane::s3 {

/// How far from the broken reply's time an upload found in the listing may
/// have been opened to be taken for the lost one.
inline constexpr std::chrono::seconds kLostUploadWindow{5};

struct LostUploads {
  /// Ids read from broken replies.
  std::vector<std::string> ids;
  /// When the replies whose id could not be read were sent (the store's
  /// Date, or this machine's clock when the reply had none).
  std::vector<TimePoint> unread;

  /// Records the broken reply with `head` and the part of its body that
  /// arrived.
  void Add(const net::Response& head, std::string_view partial);
  bool empty() const { return ids.empty() && unread.empty(); }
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
