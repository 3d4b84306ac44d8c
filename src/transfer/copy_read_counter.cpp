// Thread-safety: see copy_read_counter.h.
#include "transfer/copy_read_counter.h"

#include <algorithm>
#include <iterator>

namespace corvane::transfer {

// Merges each read into the noted ranges under one lock and returns how many of its bytes they
// already covered.
int64_t UploadReadCounter::Count(int64_t offset, int64_t n) {
  if (n <= 0) return 0;
  const int64_t end = offset + n;
  std::lock_guard lock(mu_);
  int64_t counted = 0;
  int64_t lo = offset;
  int64_t hi = end;
  // The first range that could overlap or touch [offset, end).
  auto it = seen_.upper_bound(offset);
  // The range starting at or before the offset may still reach it.
  if (it != seen_.begin() && std::prev(it)->second >= offset) --it;
  while (it != seen_.end() && it->first <= end) {
    // With 0-10 noted, a read of 5-15 adds 5; a range that merely touches adds 0.
    counted += std::max<int64_t>(0, std::min(end, it->second) - std::max(offset, it->first));
    lo = std::min(lo, it->first);
    hi = std::max(hi, it->second);
    it = seen_.erase(it);
  }
  seen_.emplace(lo, hi);
  return counted;
}

}  // namespace corvane::transfer
