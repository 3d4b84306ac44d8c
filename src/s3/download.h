// The ranged download of one object (GetObject with Range), as a state
// machine on the bucket client's loop (ObjectDownload, below), its bytes
// handed to a sink that places them at their offsets.
//
// Every reply is checked against what was asked before a byte of it is
// placed: a store that ignores the range, answers part of it, or changes
// the object's size between ranges fails the download instead of leaving a
// file of misplaced bytes. The first reply's head pins the object's version
// (its ETag and size): every later request, retries of the first range
// included, asks for that version with If-Match, and every later reply must
// state the same ETag and size; a store that sends no ETag is pinned by
// Last-Modified instead (If-Unmodified-Since), and an object whose replies
// name no version at all is fetched in one request. An object replaced
// part-way (someone uploading it again while it is downloaded) is fetched
// again from its start, once; a second change fails the download. A
// download that ends well has placed exactly one whole version of the
// object.
//
// The rules, range by range. The first range (bytes 0..P-1) is fetched
// alone:
//  - a 206 reply must carry a Content-Range that starts at 0 and ends at
//    P-1, or earlier exactly at the last byte of the object, with a body of
//    exactly that length; its total is the object's size ("*": unknown),
//    which may not exceed kMaxObjectSize;
//  - a 200 reply is the whole object: its body is placed from offset 0 and
//    nothing more is asked; a Content-Length above kMaxObjectSize is refused
//    before the body;
//  - a 416 reply to the first request means an empty object.
// Its head fixes the version: later requests carry If-Match with its ETag,
// or, when it sent none, If-Unmodified-Since with its Last-Modified; a
// reply with another ETag, Last-Modified (when that pins it) or size, a
// 412, or a 416 to a request the object should satisfy means the object
// changed: it is fetched again from its start (kChangedObjectRestarts
// times), then the download fails with ErrObjectChanged attached.
// Last-Modified pins only when it names a second before the reply's Date
// (a version written later is then dated later). A first reply that pins
// nothing and does not hold the whole object is read no further than its
// head: the object is fetched whole in one request instead (a GET without
// Range, which must be answered 200), as its ranges could not be told to
// be of one version.
// With the size known, the following ranges go out in offset order, up to
// the settings' concurrency at once, each checked the same way; no range is
// handed out after the first failure. With the size unknown, ranges are
// fetched one after another until one comes back shorter than asked, or a
// range's first request is answered 416; past kMaxObjectSize the download
// fails. A range whose body breaks off, comes short (empty included) or
// stalls is fetched again from its start, up to the client's retry count;
// the bytes of the broken attempt never count. The listed size only sizes
// the transport's buffers, as a listing is no proof of anything.
//
// Thread-safety: an ObjectDownload and its sink run on the client's loop
// thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "net/async_client.h"
#include "s3/bucket_client.h"
#include "s3/piece_budget.h"
#include "s3/s3_call.h"
#include "s3/transfer_types.h"

namespace corvane::s3 {

/// The largest object a store holds; a download of unknown size stops with
/// an error past it instead of asking for ranges without end.
inline constexpr int64_t kMaxObjectSize = int64_t{5} << 40;

/// How many times an object that changed while it was downloaded is fetched
/// again from its start before the download fails.
inline constexpr int kChangedObjectRestarts = 1;

/// Attached to the failure of a download whose object changed while it was
/// downloaded (after the restarts), and to the failures of the ranges that
/// saw the change.
const Error& ErrObjectChanged();

struct DownloadResult {
  int64_t bytes = 0;  // bytes placed by the last pass over the object
  /// The object's size as the download verified it (every range of one
  /// version, each of exactly its length); -1 unless the download succeeded.
  /// The sink must hold exactly this many bytes.
  int64_t size = -1;
  Error error;  // the failure recorded last; ok on success
};

/// Where an ObjectDownload's bytes go: the file side of a transfer, told on
/// the loop. It may keep small bodies in memory, or hand the bytes to the
/// offload to be written while the range's request holds still.
class DownloadSink {
 public:
  /// Told once bytes that Place or Restart took with kPause have been
  /// written (or dropped), or could not be.
  class Written {
   public:
    virtual void OnWritten(const Error& err) = 0;

   protected:
    ~Written() = default;
  };

  /// The object's size, as the head of the first reply states it, before
  /// any of its body; told again after a restart. Not told when the store
  /// keeps the size to itself.
  virtual void OnSize(int64_t size) = 0;
  /// Takes `data`, the object's bytes at `offset` (bytes of one range, in
  /// order; ranges never overlap, and an attempt fetched again rewrites
  /// its range from its start). kGo: done with them now. kPause: they are
  /// being written; `done` is told when they are, and the range's request
  /// holds still until then. An error fails the range, unretried.
  virtual Result<net::Flow> Place(int64_t offset, std::string_view data, Written* done) = 0;
  /// Drops everything placed so far (the file cut to nothing) before the
  /// object is fetched again from its start, so that no byte of the
  /// version that was replaced survives; kGo and kPause as for Place.
  virtual Result<net::Flow> Restart(Written* done) = 0;

 protected:
  ~DownloadSink() = default;
};

/// The download of one object as a state machine on the bucket client's
/// loop, with the rules above:
///
///   kFirst ─► kWhole (the first reply pins no version: one GET without Range)
///     │   └─► done (an empty object, or the whole object in one reply)
///     ├─► kRanges (size known: later ranges in offset order, up to the
///     │            settings' concurrency, each taking a piece of the
///     │            copy's budget; none handed out after the first failure)
///     ├─► kSerial (size unknown: one range after another until one ends
///     │            short, or 416 marks the end)
///     └─► kRestart (the object changed: the sink drops what it holds, and
///                   kFirst again, once) ─► done
///
/// Each range is one S3Call at a time, again from the range's start when
/// its body breaks off, comes short or stalls (up to the client's retry
/// count); its bytes go to the sink as they arrive, the request paused
/// while the sink writes them elsewhere.
///
/// Owner: the transfer whose object it is, which keeps it, the sink, the
/// progress function and the Done until OnDownloaded, and may start it
/// again for another object from there (its ranges and their buffers are
/// kept).
/// Thread-safety: the loop's thread only.
class ObjectDownload final : private PieceBudget::Waiter, private DownloadSink::Written {
 public:
  class Done {
   public:
    /// The end: the bytes placed, the verified size, or the failure.
    virtual void OnDownloaded(const DownloadResult& result) = 0;

   protected:
    ~Done() = default;
  };

  ObjectDownload();
  ~ObjectDownload();
  ObjectDownload(const ObjectDownload&) = delete;
  ObjectDownload& operator=(const ObjectDownload&) = delete;

  /// Starts the download of `key`. `progress` (may be null or empty) is
  /// told bytes newly taken; `size_hint` is the listed size (-1 when not
  /// known), which only sizes the transport's buffers.
  void Start(const Context& ctx, const BucketClient& client, const std::string& key,
             const TransferSettings& settings, DownloadSink* sink, const ProgressFn* progress,
             int64_t size_hint, Done* done);

  bool running() const { return state_ != State::kIdle; }

 private:
  enum class State { kIdle, kFirst, kWhole, kRanges, kSerial, kRestart };
  struct Range;
  friend struct Range;

  void BeginPass();
  Range* FreeRange();
  void StartRange(Range* r, int64_t start, bool first, bool whole_object, bool may_end,
                  size_t io_buffer);
  void RangeEnded(Range* r, Error err);
  void FirstEnded(Range* r, Error err);
  void Pump();
  void SerialNext();
  void PassEnded(Error err);
  void Finish();
  void OnPieceGranted() override;
  void OnWritten(const Error& err) override;  // the sink's restart

  State state_ = State::kIdle;
  std::optional<Context> ctx_;
  const BucketClient* client_ = nullptr;
  std::string key_;
  TransferSettings settings_;
  DownloadSink* sink_ = nullptr;
  const ProgressFn* progress_ = nullptr;
  int64_t size_hint_ = -1;
  Done* done_ = nullptr;

  int pass_ = 0;
  struct Pinned;
  std::unique_ptr<Pinned> version_;  // the version the pass's first reply pinned
  DownloadResult result_;
  int64_t part_ = 0;
  // kRanges and kSerial.
  int64_t total_ = -1;
  int64_t next_ = 0;        // the next range's number (kRanges) or start (kSerial)
  int64_t end_ = 0;         // one past the last range's number (kRanges)
  int running_ = 0;         // ranges in flight
  bool waiting_piece_ = false;
  Error recorded_;          // the failure recorded last (kRanges)
  std::vector<std::unique_ptr<Range>> ranges_;
};

}  // namespace corvane::s3
