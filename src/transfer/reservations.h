// The room that a copy's downloads set aside in their files before the
// bytes arrive (the file system then allocates once instead of page by
// page). A claim is only as true as the first reply of a store that may
// lie, and many downloads claim at once: what is reserved and not yet
// written, summed over every download of the copy, stays within half of
// the free space seen at the moment of each claim. A claim that does not
// fit is simply not reserved; the bytes that do arrive are written all the
// same.
//
// Thread-safety: a Reservations is shared by all the copy's downloads; a
// Reservation belongs to one download, whose ranges may report written
// bytes from several threads at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/fs.h"

namespace corvane::transfer {

class Reservations {
 public:
  /// Reserved and not yet written, over all claims (for tests).
  int64_t outstanding() const { return outstanding_.load(); }

 private:
  friend class Reservation;
  std::mutex mu_;  // one claim decided and made at a time
  std::atomic<int64_t> outstanding_{0};
};

/// One download's claim on its copy's Reservations.
class Reservation {
 public:
  /// A claim on `owner`'s budget; with none (null), nothing is ever
  /// reserved.
  explicit Reservation(Reservations* owner) : owner_(owner) {}
  /// Gives back whatever is still claimed.
  ~Reservation() { Release(); }
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;

  /// Reserves room for `size` bytes in `file` when every claim of the copy
  /// still unwritten, this one included, stays within half of the file
  /// system's free space seen now; otherwise reserves nothing. A claim
  /// made before is given back first. True when the room was reserved.
  bool Claim(const platform::File& file, int64_t size);
  /// The same with the file system's answers given: `free_space` as
  /// File::FreeSpace, `reserve` as File::Reserve.
  bool Claim(const std::function<Result<int64_t>()>& free_space,
             const std::function<bool(int64_t)>& reserve, int64_t size);
  /// Counts `bytes` newly written into the claimed room.
  void Written(int64_t bytes);
  /// Gives back what is claimed and not written (the file keeps any room
  /// it holds until it is cut or deleted).
  void Release();

 private:
  Reservations* owner_;
  std::atomic<int64_t> left_{0};  // claimed and not yet written
};

}  // namespace corvane::transfer
