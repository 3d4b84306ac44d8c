#include "s3/upload.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "base/base64.h"
#include "platform/crypto.h"
#include "s3/errors.h"

namespace corvane::s3 {

namespace {

constexpr size_t kReadBuffer = 1 << 20;

struct Digests {
  std::string md5_base64;
  std::string sha256_hex;
};

// Reads [offset, offset+length) once through a buffer no larger than needed,
// computing both digests in the same pass.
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
  return Digests{Base64Encode(md5.Final()), crypto::Hex(sha.Final())};
}

// A request whose body is [offset, offset+length) of the file, read again
// straight into the transport's buffer while sending.
S3Request BodyRequest(const ReadAtFn& read_at, int64_t offset, int64_t length,
                      const Digests& d, const ProgressFn& progress,
                      std::shared_ptr<int64_t> reported) {
  S3Request req;
  req.body_length = length;
  req.content_md5 = d.md5_base64;
  req.content_sha256 = d.sha256_hex;
  req.transfer_manager = true;
  req.io_buffer = IoBufferFor(length);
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

std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

Error PutObject(const Context& ctx, const BucketClient& client, const std::string& key,
                const UploadSource& source, int64_t size, const std::string& content_type,
                const ProgressFn& progress) {
  Result<Digests> d = DigestRange(source.read_at, 0, size);
  if (!d.ok()) return NewError("ReadRequestBody", "unable to read request body", d.error());
  S3Request req = BodyRequest(source.read_at, 0, size, *d, progress, std::make_shared<int64_t>(0));
  req.method = "PUT";
  req.key = key;
  req.headers.push_back({"Content-Type", content_type});
  net::Response resp;
  return client.Send(ctx, req, &resp, nullptr);
}

Error MultipartFailure(const std::string& upload_id, const Error& cause) {
  std::string text = "MultipartUpload: upload multipart failed\n\tupload id: " + upload_id;
  if (!cause.ok()) text += "\ncaused by: " + cause.message();
  return Error::WithCode("MultipartUpload", std::move(text), cause);
}

void Abort(const Context& ctx, const BucketClient& client, const std::string& key,
           const std::string& upload_id) {
  S3Request req;
  req.method = "DELETE";
  req.key = key;
  req.query = {{"uploadId", upload_id}};
  net::Response resp;
  if (!ctx.cancelled()) {
    client.Send(ctx, req, &resp, nullptr);
    return;
  }
  // The run was cancelled, but an upload left open keeps its parts stored
  // (and billed) at the store: one attempt outside the cancelled context.
  bool broke = false;
  client.SendOnce(Context(), req, &resp, nullptr, &broke);
}

}  // namespace

int64_t PartSizeFor(int64_t size, int64_t part_size) {
  if (part_size > 0 && size / part_size >= kMaxUploadParts) return size / kMaxUploadParts + 1;
  return part_size;
}

Error Upload(const Context& ctx, const BucketClient& client, const std::string& key,
             const UploadSource& source, const TransferSettings& settings,
             const std::string& content_type, const ProgressFn& progress) {
  Result<int64_t> size = source.size ? source.size() : Result<int64_t>(Error::New("no size"));
  if (!size.ok() || *size < 0) {
    return NewError("ReadRequestBody", "unable to initialize upload",
                    size.ok() ? Error::New("negative size") : size.error());
  }
  const std::string type = content_type.empty() ? "application/octet-stream" : content_type;
  const int64_t part = PartSizeFor(*size, std::max<int64_t>(1, settings.part_size));
  if (*size <= part) return PutObject(ctx, client, key, source, *size, type, progress);

  // CreateMultipartUpload.
  S3Request create;
  create.method = "POST";
  create.key = key;
  create.query = {{"uploads", ""}};
  create.headers.push_back({"Content-Type", type});
  create.transfer_manager = true;
  net::Response resp;
  std::string body;
  Error err = client.Send(ctx, create, &resp, [&](const net::Response&, std::string_view chunk) {
    body.append(chunk);
    return Error();
  });
  if (err) return err;
  pugi::xml_document doc;
  std::string upload_id;
  if (!body.empty() && doc.load_buffer(body.data(), body.size())) {
    upload_id = doc.document_element().child("UploadId").text().get();
  }
  if (upload_id.empty()) {
    const std::string* rid = resp.Header("x-amz-request-id");
    const std::string* hid = resp.Header("x-amz-id-2");
    return NewRequestFailure("SerializationError",
                             body.empty() ? "empty response payload"
                                          : "failed to decode REST XML response",
                             resp.status, rid ? *rid : "", hid ? *hid : "");
  }

  // Parts, handed out in order to up to C workers; none after a failure.
  const int64_t parts = (*size + part - 1) / part;
  std::mutex mu;
  int64_t next = 1;
  Error recorded;
  std::vector<std::pair<int64_t, std::string>> done;  // part number, ETag
  auto worker = [&] {
    for (;;) {
      int64_t n;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!recorded.ok() || next > parts) return;
        n = next++;
      }
      const int64_t offset = (n - 1) * part;
      const int64_t length = std::min(part, *size - offset);
      Error e;
      std::string etag;
      Result<Digests> d = DigestRange(source.read_at, offset, length);
      if (!d.ok()) {
        e = NewError("ReadRequestBody", "unable to read request body", d.error());
      } else {
        S3Request req = BodyRequest(source.read_at, offset, length, *d, progress,
                                    std::make_shared<int64_t>(0));
        req.method = "PUT";
        req.key = key;
        req.query = {{"partNumber", std::to_string(n)}, {"uploadId", upload_id}};
        net::Response presp;
        e = client.Send(ctx, req, &presp, nullptr);
        if (const std::string* h = presp.Header("ETag")) etag = *h;
      }
      std::lock_guard<std::mutex> lock(mu);
      if (e) {
        recorded = e;
      } else {
        done.emplace_back(n, etag);
      }
    }
  };
  const int workers = static_cast<int>(std::min<int64_t>(std::max(1, settings.concurrency), parts));
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();

  if (recorded.ok()) {
    std::sort(done.begin(), done.end());
    std::string xml =
        "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
    for (const auto& [n, etag] : done) {
      xml += "<Part><ETag>" + XmlEscape(etag) + "</ETag><PartNumber>" + std::to_string(n) +
             "</PartNumber></Part>";
    }
    xml += "</CompleteMultipartUpload>";
    S3Request complete;
    complete.method = "POST";
    complete.key = key;
    complete.query = {{"uploadId", upload_id}};
    complete.body = std::move(xml);
    complete.has_body = true;
    complete.ok_reply_may_be_error = true;
    complete.transfer_manager = true;
    recorded = client.Send(ctx, complete, &resp, nullptr);
    if (recorded.ok()) return Error();
  }
  Abort(ctx, client, key, upload_id);
  return MultipartFailure(upload_id, recorded);
}

}  // namespace corvane::s3
