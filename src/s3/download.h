// The ranged download of one object (GetObject with Range), written into a
// target that accepts writes at byte offsets.
//
// Thread-safety: Download blocks the caller; it runs the first range on the
// caller's thread and the rest on up to `concurrency` worker threads of its
// own, all ended when it returns.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "s3/bucket_client.h"
#include "s3/transfer_types.h"

namespace corvane::s3 {

struct DownloadResult {
  int64_t bytes = 0;  // total bytes written
  Error error;        // the failure recorded last; ok on success
};

/// Downloads `key`: the first range (bytes 0..P-1) alone, which tells the
/// total size (Content-Range after '/', else Content-Length); then the
/// following ranges in offset order on up to C workers, handing out no more
/// ranges after the first failure. With an unknown total ("*"), ranges are
/// fetched one after another until one fails, and a 416 reply ends the
/// download successfully (a zero-length object gives 0 bytes). A range whose
/// body breaks off is fetched again from its start, up to the client's retry
/// count. `size_hint` is the object's size as listed (-1 when not known);
/// it only sizes the transport's buffers.
DownloadResult Download(const Context& ctx, const BucketClient& client, const std::string& key,
                        const TransferSettings& settings, const WriteAtFn& write_at,
                        const ProgressFn& progress = nullptr, int64_t size_hint = -1);

}  // namespace corvane::s3
