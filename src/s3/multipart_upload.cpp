// Thread-safety: see multipart_upload.h.
#include "s3/multipart_upload.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>
#include <string_view>

#include <pugixml.hpp>

#include "net/http.h"
#include "platform/crypto.h"
#include "s3/errors.h"
#include "s3/lost_uploads.h"
#include "s3/piece_runner.h"
#include "s3/stat.h"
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

// What keeps a 2xx reply to CompleteMultipartUpload from counting: "" for a
// whole CompleteMultipartUploadResult document. A store sends the 200 head
// at once and the result only once it has put the parts together, with
// blanks between; a connection lost in that time leaves any of these.
std::string WhatTheResultLacks(std::string_view body) {
  if (body.empty()) return "an empty body";
  if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return "blanks only";
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
  if (!parsed) {
    return std::string("a body that is not a whole XML document (") + parsed.description() + ")";
  }
  std::string_view name = doc.document_element().name();
  if (const size_t colon = name.rfind(':'); colon != std::string_view::npos) {
    name.remove_prefix(colon + 1);
  }
  if (name == "CompleteMultipartUploadResult") return "";
  constexpr size_t kShownName = 64;
  return "a document of another element, <" + std::string(name.substr(0, kShownName)) +
         (name.size() > kShownName ? "...>" : ">");
}

// A 2xx reply without the result: a failed attempt, retried as a
// connection lost before the reply ended would be.
Error NoResult(const net::Response& resp, const std::string& lacks) {
  auto lost = std::make_shared<net::TransportError>();
  lost->kind = net::TransportError::Kind::kEof;
  const Error cause = Error::WithDetail(
      "the reply holds no whole CompleteMultipartUploadResult but " + lacks, lost);
  const std::string* rid = resp.Header("x-amz-request-id");
  const std::string* hid = resp.Header("x-amz-id-2");
  return NewRequestFailure("RequestError", "send request failed", resp.status, rid ? *rid : "",
                           hid ? *hid : "", cause);
}

bool IsMultipartEtag(std::string_view etag) {
  const size_t dash = etag.find('-');
  if (dash != 32 || dash + 1 == etag.size()) return false;
  for (size_t i = 0; i < etag.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(etag[i]);
    if (i < 32 ? !std::isxdigit(c) : (i > 32 && !std::isdigit(c))) return false;
  }
  return true;
}

bool SameEtag(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// A retry of the completion was answered NoSuchUpload (`answer`): an
// earlier attempt, whose reply was lost, may have completed the upload.
// It did when the object at the key is the one the parts make.
Error CheckCompletedEarlier(const Context& ctx, const BucketClient& client, const std::string& key,
                            const std::vector<UploadedPart>& parts, int64_t size,
                            const Error& answer) {
  const std::string want = MultipartEtag(parts);
  const std::string asked =
      "a retry of CompleteMultipartUpload was answered " + answer.message() + "\nand ";
  Result<ObjectInfo> info = StatObject(ctx, client, key);
  if (!info.ok()) {
    return Error::WithCause(asked + "a HEAD of the object answered " + info.error().message(),
                            answer);
  }
  const bool same_size = info->size == size;
  const bool same_etag = !IsMultipartEtag(info->etag) || SameEtag(info->etag, want);
  if (same_size && same_etag) return Error();
  return Error::WithCause(asked + "the object at the key holds " + std::to_string(info->size) +
                              " bytes with ETag \"" + info->etag + "\", not the " +
                              std::to_string(size) + " bytes with ETag \"" + want +
                              "\" of this upload",
                          answer);
}

}  // namespace

Result<std::string> CreateMultipartUpload(const Context& ctx, const BucketClient& client,
                                          const std::string& key,
                                          const std::string& content_type, LostUploads* late,
                                          LeftOpen* left) {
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
  LeftOpen looked;
  if (!lost.empty()) looked = AbortLostUploads(ctx, client, key, lost, upload_id);
  if (left) *left = looked;
  if (late) *late = lost.Late();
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
                          done.push_back({n, etag ? *etag : "", d->md5});
                          return Error();
                        });
  if (err) return err;
  std::sort(done.begin(), done.end(),
            [](const UploadedPart& a, const UploadedPart& b) { return a.number < b.number; });
  return done;
}

std::string MultipartEtag(const std::vector<UploadedPart>& parts) {
  std::string md5s;
  for (const UploadedPart& p : parts) md5s += p.md5;
  return crypto::Hex(crypto::Md5(md5s)) + "-" + std::to_string(parts.size());
}

Error CompleteMultipartUpload(const Context& ctx, const BucketClient& client,
                              const std::string& key, const std::string& upload_id,
                              const std::vector<UploadedPart>& parts, int64_t size) {
  S3Request complete;
  complete.method = "POST";
  complete.key = key;
  complete.query = {{"uploadId", upload_id}};
  complete.body = CompletionXml(parts);
  complete.has_body = true;
  complete.ok_reply_may_be_error = true;
  complete.transfer_manager = true;
  int attempts = 0;
  complete.on_attempt = [&] { ++attempts; };
  net::Response resp;
  // The bucket client hands the whole body of a 2xx reply over at once,
  // once it has found no error document in it.
  Error err = client.Send(ctx, complete, &resp,
                          [](const net::Response& head, std::string_view body) -> Error {
                            const std::string lacks = WhatTheResultLacks(body);
                            return lacks.empty() ? Error() : NoResult(head, lacks);
                          });
  if (err && attempts > 1 && HasCode(err, "NoSuchUpload") && !ctx.cancelled()) {
    return CheckCompletedEarlier(ctx, client, key, parts, size, err);
  }
  return err;
}

LeftOpen AbortLateUploads(const Context& ctx, const BucketClient& client, const std::string& key,
                          const LostUploads& late, const std::string& keep) {
  if (late.empty()) return LeftOpen();
  return AbortLostUploads(ctx, client, key, late, keep);
}

Error MultipartFailure(const std::string& upload_id, const Error& cause) {
  std::string text = "MultipartUpload: upload multipart failed\n\tupload id: " + upload_id;
  if (!cause.ok()) text += "\ncaused by: " + cause.message();
  return Error::WithCode("MultipartUpload", std::move(text), cause);
}

}  // namespace corvane::s3
