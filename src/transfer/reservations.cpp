// Thread-safety: see reservations.h.
#include "transfer/reservations.h"

#include <algorithm>

namespace corvane::transfer {

bool Reservation::Claim(const platform::File& file, int64_t size) {
  return Claim([&file] { return file.FreeSpace(); },
               [&file](int64_t n) { return file.Reserve(n); }, size);
}

bool Reservation::Claim(const std::function<Result<int64_t>()>& free_space,
                        const std::function<bool(int64_t)>& reserve, int64_t size) {
  Release();
  if (owner_ == nullptr || size <= 0) return false;
  std::lock_guard<std::mutex> lock(owner_->mu_);
  Result<int64_t> free_now = free_space();
  if (!free_now.ok()) return false;
  // What is free now is what the claims already made have left: together
  // with this one they may take half of it at most. Each claim thus leaves
  // at least as much free as all claims hold, and the bytes that arrive
  // meanwhile (written into the claims' room, or beside it) only lower
  // what later claims may take.
  const int64_t claimed = owner_->outstanding_.load();
  if (claimed + size > *free_now / 2) return false;
  // Counted before the file system is asked, so that bytes written at once
  // by the ranges are never taken from another claim.
  left_.store(size);
  owner_->outstanding_.fetch_add(size);
  if (reserve(size)) return true;
  Release();
  return false;
}

void Reservation::Written(int64_t bytes) {
  if (owner_ == nullptr || bytes <= 0) return;
  int64_t left = left_.load();
  int64_t take = 0;
  do {
    take = std::min(left, bytes);
    if (take <= 0) return;
  } while (!left_.compare_exchange_weak(left, left - take));
  owner_->outstanding_.fetch_sub(take);
}

void Reservation::Release() {
  const int64_t left = left_.exchange(0);
  if (left > 0 && owner_ != nullptr) owner_->outstanding_.fetch_sub(left);
}

}  // namespace corvane::transfer
