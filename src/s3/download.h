// The ranged download of one object (GetObject with Range), written into a
// target that accepts writes at byte offsets.
//
// Every reply is checked against what was asked before a byte of it is
// written: a store that ignores the range, answers part of it, or changes
// the object's size between ranges fails the download instead of leaving a
// file of misplaced bytes.
//
// Thread-safety: Download blocks the caller; it runs the first range on the
// caller's thread and the rest on up to `concurrency` workers (the settings'
// executor, or threads of its own), all ended when it returns.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "s3/bucket_client.h"
#include "s3/transfer_types.h"

namespace corvane::s3 {

/// The largest object a store holds; a download of unknown size stops with
/// an error past it instead of asking for ranges without end.
inline constexpr int64_t kMaxObjectSize = int64_t{5} << 40;

struct DownloadTarget {
  /// Writes the object's bytes at their offsets.
  WriteAtFn write_at;
  /// Told the object's size once the first reply has shown it, before any
  /// byte beyond the first range is written (not told when the store keeps
  /// the size to itself).
  std::function<void(int64_t size)> on_size;
};

struct DownloadResult {
  int64_t bytes = 0;  // total bytes written
  Error error;        // the failure recorded last; ok on success
};

/// Downloads `key`. The first range (bytes 0..P-1) is fetched alone:
///  - a 206 reply must carry a Content-Range that starts at 0 and ends at
///    P-1, or earlier exactly at the last byte of the object, with a body of
///    exactly that length; its total is the object's size ("*": unknown),
///    which may not exceed kMaxObjectSize;
///  - a 200 reply is the whole object: its body is written from offset 0 and
///    nothing more is asked;
///  - a 416 reply means an empty object.
/// With the size known, the following ranges go out in offset order on up to
/// C workers, each checked the same way and against the first range's total;
/// no range is handed out after the first failure. With the size unknown,
/// ranges are fetched one after another until one comes back shorter than
/// asked, or with 416; past kMaxObjectSize the download fails. A range whose
/// body breaks off or comes short is fetched again from its start, up to the
/// client's retry count. On success exactly the object's size was written.
/// `size_hint` is the object's size as listed (-1 when not known); it only
/// sizes the transport's buffers, as a listing is no proof of anything.
DownloadResult Download(const Context& ctx, const BucketClient& client, const std::string& key,
                        const TransferSettings& settings, const DownloadTarget& target,
                        const ProgressFn& progress = nullptr, int64_t size_hint = -1);

}  // namespace corvane::s3
