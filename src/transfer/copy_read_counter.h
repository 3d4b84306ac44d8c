// Counts the bytes of an upload that really travel, for the progress
// display, from the reads the object-store client makes at file offsets.
//
// The client reads each part twice: once to compute its digests (needed to
// sign the request) and once to send it. Only the second read moves data, so
// the first read of a byte counts nothing and only notes it; every later
// read of a noted byte (the send, and a resend after a retry) counts. Noting
// byte ranges rather than exact read offsets keeps the count right when the
// digest pass and the send read the part in pieces of different sizes.
//
// Thread-safety: Count may be called from the pool's jobs of an upload's
// parts at once; the notes are guarded by a lock.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

namespace corvane::transfer {

class UploadReadCounter {
 public:
  /// Notes the read of `n` bytes at `offset` and returns how many of them
  /// had been read before (the bytes that count).
  int64_t Count(int64_t offset, int64_t n);

 private:
  std::mutex mu_;
  std::map<int64_t, int64_t> seen_;  // start -> end of disjoint, non-touching ranges
};

}  // namespace corvane::transfer
