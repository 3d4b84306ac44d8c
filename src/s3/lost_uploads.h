// Multipart uploads that the store opened for a CreateMultipartUpload whose
// reply never reached the program whole: the reply broke off, or the
// request timed out or lost its connection after it was sent. The retry
// opens another upload, and the first would stay open at the store (its
// parts stored and billed) with nobody to close it.
//
// The id is read from what arrived of a broken reply when it holds the
// whole id. When it does not, the store's own listing of the key's open
// uploads tells which ones they were: uploads of the same key whose
// Initiated time lies within the lost attempt's own window, from its
// sending until it failed. The window is on this machine's clock and
// Initiated on the store's; the listing's Date sets the one against the
// other. A Date has whole seconds and the listing takes its time on the
// way, so the offset is known only within a range (Date minus the reply's
// arrival, to Date plus a second minus the request's sending), and the
// window is widened by that range and no more. An Initiated written in
// whole seconds stands for that whole second. Another client opening an
// upload of the very same key within that window would lose it too; two
// clients writing one key at the same moment replace each other's object
// anyway, and nothing of a local file is lost.
//
// An attempt that got no reply at all (it timed out waiting for one, or its
// connection broke first) may still be on its way to the store: a store slow
// to answer, or a proxy holding the request, opens that upload later than
// the window. Such an upload cannot be told from another client's upload of
// the same key, so it is never aborted: the key's open uploads are looked at
// once more when the object's upload has ended, and those opened after such
// an attempt had failed are left alone and reported to the caller, who tells
// the user that the store may keep an incomplete upload of the key.
//
// LostUploadsLook is that look, as a state machine on the loop: the ids
// read from broken replies aborted one by one (their failures ignored, as
// for every abort), then the key's open uploads listed page by page (at
// most 10), then those within the windows aborted, never the upload the
// caller goes on with; it gives what it left open that may be the
// program's. Its requests run with the grace of the multipart requests
// after an interrupt:
//
//   kAbortIds ─► kList ─► kAbortListed ─► done
//
// Thread-safety: a LostUploads belongs to one request; a LostUploadsLook
// runs on its client's loop thread.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "net/http.h"
#include "s3/bucket_client.h"
#include "s3/s3_call.h"
#include "s3/time_format.h"

namespace corvane::s3 {

struct LostUploads {
  /// One lost attempt whose upload id did not arrive, on this machine's
  /// clock.
  struct Window {
    TimePoint from;  // the attempt was sent
    TimePoint to;    // it failed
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
  /// the store (`err`: a time-out, a reset, a broken connection). It failed
  /// now. An attempt that never reached the store (a refused connection, a
  /// name not resolved) or that the store refused records nothing.
  void Add(TimePoint sent, const net::Response& head, std::string_view partial, const Error& err);
  bool empty() const { return ids.empty() && unread.empty(); }
  /// What to look for once more when the object's upload has ended: the
  /// attempts whose id did not arrive, when one of them got no reply at
  /// all (empty otherwise). Their windows stay as they were.
  LostUploads Late() const;
};

/// What a look at the key's open uploads left open that may be the
/// program's own.
struct LeftOpen {
  /// Uploads of the key opened after an attempt without any reply had
  /// failed: the store may have acted on that attempt late, or they are
  /// another client's.
  std::vector<std::string> ids;
  /// Why the look could not place the lost attempts' uploads at all (the
  /// listing failed, or carried no Date to set the store's clock against);
  /// "" when it could.
  std::string unplaced;
  bool empty() const { return ids.empty() && unplaced.empty(); }
};

/// The upload id in an InitiateMultipartUploadResult document that may be
/// cut anywhere; "" unless it holds the id's element whole.
std::string UploadIdIn(std::string_view partial);

/// The look described above.
///
/// Owner: the upload whose lost attempts it looks for, which keeps it and
/// the Done alive until OnLooked.
class LostUploadsLook final : private S3Call::Owner {
 public:
  class Done {
   public:
    virtual void OnLooked(const LeftOpen& left) = 0;

   protected:
    ~Done() = default;
  };

  LostUploadsLook();
  ~LostUploadsLook();

  /// Looks for what `lost` may have opened of `key`, never aborting `keep`.
  void Start(const Context& ctx, const BucketClient& client, const std::string& key,
             const LostUploads& lost, const std::string& keep, Done* done);

 private:
  enum class State { kIdle, kAbortIds, kList, kAbortListed };
  struct Listed;

  void AbortNext();
  void ListPage();
  void Finish();
  void OnAttempt() override;
  Result<net::Flow> OnReplyBody(const net::Response& head, std::string_view chunk) override;
  void OnDone(const Error& err) override;

  State state_ = State::kIdle;
  std::optional<Context> ctx_;
  std::optional<Context> graced_;
  const BucketClient* client_ = nullptr;
  std::string key_;
  LostUploads lost_;
  std::string keep_;
  Done* done_ = nullptr;
  std::vector<std::string> to_abort_;
  size_t next_abort_ = 0;
  std::set<std::string> aborted_;
  std::unique_ptr<Listed> listed_;
  LeftOpen left_;
  S3Request req_;
  S3Call call_;
  std::string body_;
  TimePoint sent_;
};

}  // namespace corvane::s3
