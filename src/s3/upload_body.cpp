// Thread-safety: see upload_body.h.
#include "s3/upload_body.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/base64.h"
#include "platform/crypto.h"

namespace corvane::s3 {

namespace {
constexpr size_t kReadBuffer = 1 << 20;
}  // namespace

Result<Digests> DigestRange(const ReadAtFn& read_at, int64_t offset, int64_t length) {
  crypto::Hasher md5(crypto::HashKind::kMd5);
  crypto::Hasher sha(crypto::HashKind::kSha256);
  std::vector<char> buf(static_cast<size_t>(std::min<int64_t>(length, kReadBuffer)));
  int64_t done = 0;
  while (done < length) {
    size_t want = static_cast<size_t>(std::min<int64_t>(length - done, buf.size()));
    Result<size_t> n = read_at(offset + done, buf.data(), want);
    if (!n.ok()) return n.error();
    if (*n == 0) return Error::New("unexpected EOF");
    md5.Update(buf.data(), *n);
    sha.Update(buf.data(), *n);
    done += static_cast<int64_t>(*n);
  }
  std::string raw = md5.Final();
  std::string b64 = Base64Encode(raw);
  return Digests{std::move(raw), std::move(b64), crypto::Hex(sha.Final())};
}

S3Request BodyRequest(const ReadAtFn& read_at, int64_t offset, int64_t length, const Digests& d,
                      const ProgressFn& progress) {
  S3Request req;
  req.body_length = length;
  req.content_md5 = d.md5_base64;
  req.content_sha256 = d.sha256_hex;
  req.transfer_manager = true;
  req.io_buffer = IoBufferFor(length);
  auto reported = std::make_shared<int64_t>(0);
  req.body_source = [read_at, offset, length, progress, reported]() -> net::BodySource {
    auto sent = std::make_shared<int64_t>(0);
    return [=](char* buf, size_t cap) -> Result<size_t> {
      int64_t left = length - *sent;
      if (left <= 0) return size_t{0};
      size_t want = static_cast<size_t>(std::min<int64_t>(left, cap));
      Result<size_t> n = read_at(offset + *sent, buf, want);
      if (!n.ok()) return n.error();
      if (*n == 0) return Error::New("unexpected EOF");
      *sent += static_cast<int64_t>(*n);
      if (progress && *sent > *reported) {
        progress(*sent - *reported);
        *reported = *sent;
      }
      return *n;
    };
  };
  return req;
}

}  // namespace corvane::s3
