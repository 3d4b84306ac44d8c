// The body of a PutObject or UploadPart request: a byte range of the local
// file, read once beforehand for its digests (S3 checks Content-MD5 and the
// signed SHA-256) and again, straight into the transport's buffer, while it
// is sent, so no part is ever held whole in memory.
//
// Thread-safety: pure functions; the request they make reads the file
// through `read_at` from the thread that sends it.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "s3/bucket_client.h"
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

/// A request whose body is [offset, offset+length) of the file with digests
/// `d`; every attempt reads the range afresh. Bytes sent are told to
/// `progress` once, however often the request is sent.
S3Request BodyRequest(const ReadAtFn& read_at, int64_t offset, int64_t length, const Digests& d,
                      const ProgressFn& progress);

}  // namespace corvane::s3
