// Thread-safety: see multipart_upload.h.
#include "s3/multipart_upload.h"

#include <algorithm>
#include <mutex>

#include <pugixml.hpp>

#include "s3/errors.h"
#include "s3/lost_uploads.h"
#include "s3/piece_runner.h"
#include "s3/upload_body.h"

namespace corvane::s3 {

namespace {

// pugixml writes the document into a string.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

std::string CompletionXml(const std::vector<UploadedPart>& parts) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("CompleteMultipartUpload");
  root.append_attribute("xmlns") = "http://s3.amazonaws.com/doc/2006-03-01/";
  for (const UploadedPart& p : parts) {
    pugi::xml_node part = root.append_child("Part");
    part.append_child("ETag").text().set(p.etag.c_str());
    part.append_child("PartNumber").text().set(std::to_string(p.number).c_str());
  }
  StringWriter w;
  doc.save(w, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_utf8);
  return w.out;
}

}  // namespace

Result<std::string> CreateMultipartUpload(const Context& ctx, const BucketClient& client,
                                          const std::string& key,
                                          const std::string& content_type,
                                          LostUploads* late) {
  S3Request create;
  create.method = "POST";
  create.key = key;
  create.query = {{"uploads", ""}};
  create.headers.push_back({"Content-Type", content_type});
  create.transfer_manager = true;
  net::Response resp;
  std::string body;
  // A reply that broke off after its head still means that the store
  // opened an upload; the retry opens another. The lost ones are aborted
  // below, whatever becomes of this one.
  LostUploads lost;
  TimePoint sent;
  create.on_attempt = [&] {
    body.clear();
    sent = std::chrono::system_clock::now();
  };
  create.on_failed_attempt = [&](const net::Response& head, const Error& failure) {
    lost.Add(sent, head, body, failure);
  };
  Error err = client.Send(ctx, create, &resp, [&](const net::Response&, std::string_view chunk) {
    // The reply is a short document; a store that sends more is refused.
    if (chunk.size() > kMaxReplyDocument - body.size()) {
      return Error::New("reply to CreateMultipartUpload larger than " +
                        std::to_string(kMaxReplyDocument) + " bytes");
    }
    body.append(chunk);
    return Error();
  });
  std::string upload_id;
  if (!err) {
    pugi::xml_document doc;
    if (!body.empty() && doc.load_buffer(body.data(), body.size())) {
      upload_id = doc.document_element().child("UploadId").text().get();
    }
  }
  if (!lost.empty()) AbortLostUploads(ctx, client, key, lost, upload_id);
  if (late) *late = lost;
  if (err) return err;
  if (upload_id.empty()) {
    const std::string* rid = resp.Header("x-amz-request-id");
    const std::string* hid = resp.Header("x-amz-id-2");
    return NewRequestFailure("SerializationError",
                             body.empty() ? "empty response payload"
                                          : "failed to decode REST XML response",
                             resp.status, rid ? *rid : "", hid ? *hid : "");
  }
  return upload_id;
}

Result<std::vector<UploadedPart>> UploadParts(const Context& ctx, const BucketClient& client,
                                              const std::string& key,
                                              const std::string& upload_id,
                                              const ReadAtFn& read_at, int64_t size,
                                              int64_t part, const TransferSettings& settings,
                                              const ProgressFn& progress) {
  std::mutex mu;
  std::vector<UploadedPart> done;
  const int64_t parts = (size + part - 1) / part;
  Error err = RunPieces(settings.executor, 1, parts + 1, settings.concurrency,
                        [&](int64_t n) -> Error {
                          const int64_t offset = (n - 1) * part;
                          const int64_t length = std::min(part, size - offset);
                          Result<Digests> d = DigestRange(read_at, offset, length);
                          if (!d.ok()) {
                            return NewError("ReadRequestBody", "unable to read request body",
                                            d.error());
                          }
                          S3Request req = BodyRequest(read_at, offset, length, *d, progress);
                          req.method = "PUT";
                          req.key = key;
                          req.query = {{"partNumber", std::to_string(n)},
                                       {"uploadId", upload_id}};
                          net::Response resp;
                          if (Error e = client.Send(ctx, req, &resp, nullptr)) return e;
                          const std::string* etag = resp.Header("ETag");
                          std::lock_guard<std::mutex> lock(mu);
                          done.push_back({n, etag ? *etag : ""});
                          return Error();
                        });
  if (err) return err;
  std::sort(done.begin(), done.end(),
            [](const UploadedPart& a, const UploadedPart& b) { return a.number < b.number; });
  return done;
}

Error CompleteMultipartUpload(const Context& ctx, const BucketClient& client,
                              const std::string& key, const std::string& upload_id,
                              const std::vector<UploadedPart>& parts) {
  S3Request complete;
  complete.method = "POST";
  complete.key = key;
  complete.query = {{"uploadId", upload_id}};
  complete.body = CompletionXml(parts);
  complete.has_body = true;
  complete.ok_reply_may_be_error = true;
  complete.transfer_manager = true;
  net::Response resp;
  return client.Send(ctx, complete, &resp, nullptr);
}

void AbortLateUploads(const Context& ctx, const BucketClient& client, const std::string& key,
                      const LostUploads& late, const std::string& keep) {
  const LostUploads now = late.Late();
  if (!now.empty()) AbortLostUploads(ctx, client, key, now, keep);
}

Error MultipartFailure(const std::string& upload_id, const Error& cause) {
  std::string text = "MultipartUpload: upload multipart failed\n\tupload id: " + upload_id;
  if (!cause.ok()) text += "\ncaused by: " + cause.message();
  return Error::WithCode("MultipartUpload", std::move(text), cause);
}

}  // namespace corvane::s3
