// The body of a PutObject or UploadPart request: a byte range of the local
// file, read once beforehand for its digests (S3 checks Content-MD5 and the
// signed SHA-256) and again while it is sent, so no part is ever held whole
// in memory.
//
// PulledBody is that second read for a request on a loop: two buffers that
// the offload fills from the file in turn, one chunk ahead of what the
// request takes (S3Call::Owner::OnPull), the request held still when it
// catches up with the reading.
//
// Thread-safety: DigestRange runs on its caller's thread (the offload's). A
// PulledBody belongs to its request's loop thread; `read_at` and the check
// after the last byte run on the offload, one fill of a buffer at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/offload.h"
#include "net/async_client.h"
#include "s3/transfer_types.h"

namespace corvane::s3 {

struct Digests {
  std::string md5;  // 16 bytes
  std::string md5_base64;
  std::string sha256_hex;
};

/// Reads [offset, offset+length) once through a buffer no larger than
/// needed (at most 1 MiB), computing both digests in the same pass. A file
/// that ends early fails with "unexpected EOF".
Result<Digests> DigestRange(const ReadAtFn& read_at, int64_t offset, int64_t length);

/// The bytes [offset, offset + length) of a file as a request body pulled
/// on the loop, read ahead on the offload.
///
/// Owner: the request's owner (a part, a single PUT), which keeps it alive
/// and ends its use only once it is idle (no fill in flight).
class PulledBody {
 public:
  /// Told on the loop.
  class Listener {
   public:
    /// Bytes are ready for a pull that found none (resume the request).
    virtual void OnBodyReady() = 0;
    /// The last fill in flight has finished, after WhenIdle.
    virtual void OnBodyIdle() = 0;

   protected:
    ~Listener() = default;
  };

  /// Each buffer's size for a body of `length` bytes: the whole of a small
  /// one, 512 KiB for a large one (two of them per body in flight).
  static size_t BufferFor(int64_t length);

  PulledBody();
  ~PulledBody();
  PulledBody(const PulledBody&) = delete;
  PulledBody& operator=(const PulledBody&) = delete;

  /// Starts reading [offset, offset + length) through `read_at` on
  /// `offload`. `after_last_read` (may be null or empty) is asked, in the
  /// fill that read the body's last byte, whether the file is still as it
  /// was; its failure ends the body. `progress` (may be null or empty) is
  /// told the bytes pulled, once each however often the body is sent.
  /// Everything given outlives the body's use.
  void Begin(Offload* offload, const ReadAtFn* read_at, int64_t offset, int64_t length,
             const std::function<Error()>* after_last_read, const ProgressFn* progress,
             Listener* listener);

  /// The next bytes for the request (S3Call::Owner::OnPull).
  Result<net::Pull> Pull(char* buf, size_t cap);
  /// The body from its first byte again: for a request sent again on a new
  /// connection (S3Call::Owner::OnRewind), and before every attempt
  /// (S3Call::Owner::OnAttempt), a retry reading the body afresh. Costs
  /// nothing when nothing was taken since the last start.
  bool Rewind();

  /// The failure `after_last_read` gave (the file changed), kept until the
  /// next Begin; ok otherwise.
  const Error& changed() const { return changed_; }

  /// No fill in flight: the owner may end its use now.
  bool idle() const { return !filling_[0] && !filling_[1]; }
  /// True when no fill is in flight now; otherwise the listener is told
  /// OnBodyIdle once the last one has finished.
  bool WhenIdle();

 private:
  struct Fill;
  void Restart();
  void StartFills();
  void Filled(Fill* f);

  Offload* offload_ = nullptr;
  const ReadAtFn* read_at_ = nullptr;
  const std::function<Error()>* after_last_read_ = nullptr;
  const ProgressFn* progress_ = nullptr;
  Listener* listener_ = nullptr;
  int64_t offset_ = 0;
  int64_t length_ = 0;
  size_t chunk_ = 0;       // bytes per fill (a buffer's size)
  int64_t chunks_ = 0;     // fills in the whole body
  int64_t next_fill_ = 0;  // the next chunk to read
  int64_t next_pull_ = 0;  // the chunk the request takes from now
  size_t pulled_in_chunk_ = 0;
  int64_t sent_ = 0;       // bytes pulled since the last rewind
  int64_t reported_ = 0;   // bytes told to `progress`
  uint64_t generation_ = 0;  // rewinds so far: a fill of an older one is dropped
  bool waiting_ = false;     // a pull found nothing ready
  bool want_idle_ = false;
  Error error_;
  Error changed_;
  std::vector<char> buf_[2];
  int64_t holds_[2] = {-1, -1};  // the chunk each buffer holds, ready; -1: none
  size_t ready_[2] = {0, 0};
  bool filling_[2] = {false, false};
  std::unique_ptr<Fill> fills_[2];
};

}  // namespace corvane::s3
