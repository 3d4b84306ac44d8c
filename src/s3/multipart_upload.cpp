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
#include "s3/stat.h"
#include "s3/upload_body.h"

namespace corvane::s3 {

namespace {

// pugixml writes the document into a string.
struct StringWriter : pugi::xml_writer {
  std::string out;
  // Appends, because pugixml may deliver the document in several chunks.
  void write(const void* data, size_t size) override {
    out.append(static_cast<const char*>(data), size);
  }
};

// Writes the parts in the order given and does not sort them. S3 expects ascending part numbers,
// which UploadParts provides.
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
  // Raw format without a declaration keeps indentation and line breaks out of the request body.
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
Error CompletedEarlierVerdict(const Result<ObjectInfo>& info,
                              const std::vector<UploadedPart>& parts, int64_t size,
                              const Error& answer) {
  const std::string want = MultipartEtag(parts);
  const std::string asked =
      "a retry of CompleteMultipartUpload was answered " + answer.message() + "\nand ";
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

void CreateRequest(const std::string& key, const std::string& content_type, S3Request* req) {
  req->method = "POST";
  req->key = key;
  req->query = {{"uploads", ""}};
  req->headers = {{"Content-Type", content_type}};
  req->transfer_manager = true;
}

// The body of a CreateMultipartUpload reply, collected: a short document; a
// store that sends more is refused.
Error CollectCreateReply(std::string* body, std::string_view chunk) {
  if (chunk.size() > kMaxReplyDocument - body->size()) {
    return Error::New("reply to CreateMultipartUpload larger than " +
                      std::to_string(kMaxReplyDocument) + " bytes");
  }
  body->append(chunk);
  return Error();
}

// The upload id of a CreateMultipartUpload whose request succeeded: ""
// when its reply holds none.
std::string UploadIdOf(const std::string& body) {
  pugi::xml_document doc;
  if (!body.empty() && doc.load_buffer(body.data(), body.size())) {
    return doc.document_element().child("UploadId").text().get();
  }
  return "";
}

Error NoUploadId(const net::Response& resp, const std::string& body) {
  const std::string* rid = resp.Header("x-amz-request-id");
  const std::string* hid = resp.Header("x-amz-id-2");
  return NewRequestFailure("SerializationError",
                           body.empty() ? "empty response payload"
                                        : "failed to decode REST XML response",
                           resp.status, rid ? *rid : "", hid ? *hid : "");
}

void PartRequest(const std::string& key, const std::string& upload_id, int64_t n, S3Request* req) {
  req->method = "PUT";
  req->key = key;
  req->query = {{"partNumber", std::to_string(n)}, {"uploadId", upload_id}};
}

void CompleteRequest(const std::string& key, const std::string& upload_id,
                     const std::vector<UploadedPart>& parts, S3Request* req) {
  req->method = "POST";
  req->key = key;
  req->query = {{"uploadId", upload_id}};
  req->headers.clear();
  req->body = CompletionXml(parts);
  req->has_body = true;
  req->ok_reply_may_be_error = true;
  req->transfer_manager = true;
}

// A 2xx reply to the completion, whole: it counts only as a whole
// CompleteMultipartUploadResult.
Error CheckCompletionResult(const net::Response& head, std::string_view body) {
  const std::string lacks = WhatTheResultLacks(body);
  return lacks.empty() ? Error() : NoResult(head, lacks);
}

}  // namespace

std::string MultipartEtag(const std::vector<UploadedPart>& parts) {
  std::string md5s;
  for (const UploadedPart& p : parts) md5s += p.md5;
  return crypto::Hex(crypto::Md5(md5s)) + "-" + std::to_string(parts.size());
}

std::string LeftOpenNotice(const std::string& key, const LeftOpen& left) {
  if (left.empty()) return "";
  std::string text = "the store may keep an incomplete upload of " + key + ": ";
  if (!left.ids.empty()) {
    text += "a request that opens an upload of it got no reply, and ";
    text += left.ids.size() == 1 ? "an upload of the key that the store opened"
                                 : std::to_string(left.ids.size()) +
                                       " uploads of the key that the store opened";
    text += " after that request had failed may be this program's or another client's, so ";
    text += left.ids.size() == 1 ? "it was" : "they were";
    text += " left open (upload id";
    for (size_t i = 0; i < left.ids.size(); ++i) text += (i ? ", " : " ") + left.ids[i];
    text += ")";
  } else {
    text += "a request that opens an upload of it may have opened one without the reply "
            "saying which, and " + left.unplaced;
  }
  return text;
}

// Builds a text of several lines, with the upload id on an indented second line and "caused by: "
// on a third. That third line is left out when `cause` is ok. `cause` is also attached as an
// error, so callers can examine it without reading the text.
Error MultipartFailure(const std::string& upload_id, const Error& cause) {
  std::string text = "MultipartUpload: upload multipart failed\n\tupload id: " + upload_id;
  if (!cause.ok()) text += "\ncaused by: " + cause.message();
  return Error::WithCode("MultipartUpload", std::move(text), cause);
}

// ---- The upload as a state machine on the loop ---------------------------------

// One part: its digests read on the offload, then its PUT with the body
// pulled from buffers the offload fills.
struct MultipartUpload::Part final : S3Call::Owner, OffloadJob, PulledBody::Listener {
  explicit Part(MultipartUpload* owner) : m(owner) {}

  void Begin(int64_t number) {
    busy = true;
    n = number;
    offset = (n - 1) * m->part_;
    length = std::min(m->part_, m->size_ - offset);
    m->client_->offload().Run(this);
  }

  // The digests, away from the loop.
  void Work() override { digests = DigestRange(m->source_->read_at, offset, length); }
  void Finish() override {
    if (!digests.ok()) {
      return End(NewError("ReadRequestBody", "unable to read request body", digests.error()));
    }
    req = S3Request();
    PartRequest(m->key_, m->upload_id_, n, &req);
    req.pull_body = true;
    req.body_length = length;
    req.content_md5 = digests->md5_base64;
    req.content_sha256 = digests->sha256_hex;
    req.transfer_manager = true;
    req.io_buffer = IoBufferFor(length);
    body.Begin(&m->client_->offload(), &m->source_->read_at, offset, length, nullptr,
               m->progress_, this);
    call.Start(*m->ctx_, *m->client_, req, this);
  }

  // Every attempt sends the part from its start, read afresh.
  void OnAttempt() override { body.Rewind(); }
  Result<net::Pull> OnPull(char* buf, size_t cap) override { return body.Pull(buf, cap); }
  bool OnRewind() override { return body.Rewind(); }
  void OnBodyReady() override { call.Resume(); }
  void OnDone(const Error& err) override {
    ended = err;
    // The buffers may still be filled on the offload: the part ends once
    // they are not.
    if (body.WhenIdle()) OnBodyIdle();
  }
  void OnBodyIdle() override {
    if (!ended.ok()) return End(ended);
    const std::string* etag = call.response().Header("ETag");
    m->done_parts_.push_back({n, etag ? *etag : "", digests->md5});
    End(Error());
  }
  void End(Error err) {
    busy = false;
    m->PartEnded(this, std::move(err));
  }

  MultipartUpload* m;
  bool busy = false;
  int64_t n = 0;
  int64_t offset = 0;
  int64_t length = 0;
  Result<Digests> digests{Digests()};
  S3Request req;
  S3Call call;
  PulledBody body;
  Error ended;
};

// The HEAD that tells whether a completion answered NoSuchUpload had
// completed the upload after all.
struct MultipartUpload::Check final : S3Call::Owner {
  explicit Check(MultipartUpload* owner) : m(owner) {}
  void OnDone(const Error& err) override {
    Result<ObjectInfo> info = err ? Result<ObjectInfo>(err) : ObjectInfoOf(call.response());
    m->Completed(CompletedEarlierVerdict(info, m->done_parts_, m->size_, answer));
  }
  MultipartUpload* m;
  S3Request req;
  S3Call call;
  Error answer;
};

MultipartUpload::MultipartUpload()
    : check_(std::make_unique<Check>(this)), compare_(std::make_unique<Compare>(this)) {}
MultipartUpload::~MultipartUpload() = default;

void MultipartUpload::Start(const Context& ctx, const BucketClient& client,
                            const std::string& key, const UploadSource* source, int64_t size,
                            int64_t part, const TransferSettings& settings,
                            const std::string& content_type, const ProgressFn* progress,
                            const NoticeFn* notice, Done* done) {
  ctx_.emplace(ctx);
  // An interrupt while the upload is being opened or closed lets those
  // requests finish, within a grace, so that an upload the store did open
  // can be closed.
  graced_.emplace(GraceFor(ctx));
  client_ = &client;
  key_ = key;
  source_ = source;
  size_ = size;
  part_ = part;
  settings_ = settings;
  content_type_ = content_type;
  progress_ = progress;
  notice_ = notice;
  done_ = done;
  lost_ = LostUploads();
  late_ = LostUploads();
  left_ = LeftOpen();
  upload_id_.clear();
  failure_ = Error();
  done_parts_.clear();
  const size_t slots = static_cast<size_t>(std::max(1, settings.concurrency));
  while (slots_.size() < slots) slots_.push_back(std::make_unique<Part>(this));
  state_ = State::kCreate;
  req_ = S3Request();
  CreateRequest(key_, content_type_, &req_);
  req_.read_body = true;
  call_.Start(*graced_, client, req_, this);
}

void MultipartUpload::OnAttempt() {
  body_.clear();
  sent_ = std::chrono::system_clock::now();
}

Result<net::Flow> MultipartUpload::OnReplyBody(const net::Response& head,
                                               std::string_view chunk) {
  if (state_ == State::kComplete) {
    if (Error err = CheckCompletionResult(head, chunk)) return err;
    return net::Flow::kGo;
  }
  if (Error err = CollectCreateReply(&body_, chunk)) return err;
  return net::Flow::kGo;
}

void MultipartUpload::OnAttemptFailed(const net::Response& head, const Error& err) {
  // A reply that broke off after its head still means that the store
  // opened an upload; the retry opens another. The lost ones are aborted,
  // whatever becomes of this one.
  if (state_ == State::kCreate) lost_.Add(sent_, head, body_, err);
}

void MultipartUpload::OnDone(const Error& err) {
  switch (state_) {
    case State::kCreate: return Created(err);
    case State::kComplete: return Completed(err);
    case State::kAbort: return LateLook();  // an abort's own failure is ignored
    default: return;
  }
}

void MultipartUpload::Created(const Error& err) {
  if (!err) upload_id_ = UploadIdOf(body_);
  failure_ = err;
  if (!failure_ && upload_id_.empty()) failure_ = NoUploadId(call_.response(), body_);
  late_ = lost_.Late();
  if (!lost_.empty()) {
    state_ = State::kLostLook;
    return look_.Start(*graced_, *client_, key_, lost_, upload_id_, this);
  }
  OnLooked(LeftOpen());
}

void MultipartUpload::OnLooked(const LeftOpen& left) {
  if (state_ == State::kLateLook) {
    left_ = left;
    return Finish();
  }
  // After the opening request.
  left_ = left;
  if (!failure_.ok()) {
    // Nothing was opened that this upload goes on with.
    if (ctx_->cancelled()) failure_ = RequestCanceled();
    upload_id_.clear();
    return Finish();
  }
  if (ctx_->cancelled()) {
    failure_ = RequestCanceled();
    return Abort();
  }
  state_ = State::kParts;
  next_ = 1;
  parts_ = (size_ + part_ - 1) / part_;
  running_ = 0;
  waiting_piece_ = false;
  Pump();
}

void MultipartUpload::Pump() {
  while (failure_.ok() && !waiting_piece_ && next_ <= parts_) {
    Part* p = nullptr;
    for (auto& slot : slots_) {
      if (!slot->busy) {
        p = slot.get();
        break;
      }
    }
    if (p == nullptr) return;
    if (settings_.pieces && !settings_.pieces->Take(this)) {
      waiting_piece_ = true;
      return;
    }
    StartPart(p);
  }
}

void MultipartUpload::StartPart(Part* p) {
  ++running_;
  p->Begin(next_++);
}

void MultipartUpload::OnPieceGranted() {
  waiting_piece_ = false;
  Part* p = nullptr;
  for (auto& slot : slots_) {
    if (!slot->busy) {
      p = slot.get();
      break;
    }
  }
  if (!failure_.ok() || next_ > parts_ || p == nullptr || ctx_->cancelled()) {
    if (ctx_->cancelled() && failure_.ok()) failure_ = RequestCanceled();
    settings_.pieces->Give();
    if (running_ == 0) PartsEnded();
    return;
  }
  StartPart(p);
  Pump();
}

void MultipartUpload::PartEnded(Part* p, Error err) {
  (void)p;
  --running_;
  if (err) {
    // Each failure replaces the one recorded before it; no part is handed
    // out after it.
    failure_ = std::move(err);
    if (waiting_piece_) {
      settings_.pieces->Withdraw(this);
      waiting_piece_ = false;
    }
  }
  const bool last = running_ == 0 && !waiting_piece_ && (!failure_.ok() || next_ > parts_);
  if (!last) Pump();
  // The piece may go to this very upload, which may start a part at once.
  if (settings_.pieces) settings_.pieces->Give();
  if (last) PartsEnded();
}

// The file compared against its state when opened, on the offload.
struct MultipartUpload::Compare final : OffloadJob {
  explicit Compare(MultipartUpload* owner) : m(owner) {}
  void Work() override { changed = m->source_->unchanged(); }
  void Finish() override {
    if (changed) {
      m->failure_ = changed;
      return m->Abort();
    }
    m->Complete();
  }
  MultipartUpload* m;
  Error changed;
};

void MultipartUpload::PartsEnded() {
  if (!failure_.ok()) return Abort();
  std::sort(done_parts_.begin(), done_parts_.end(),
            [](const UploadedPart& a, const UploadedPart& b) { return a.number < b.number; });
  if (!source_->unchanged) return Complete();
  // Every part has been read: a file that changed since it was opened
  // would make an object of two versions, which is never completed.
  state_ = State::kUnchanged;
  client_->offload().Run(compare_.get());
}

void MultipartUpload::Complete() {
  state_ = State::kComplete;
  req_ = S3Request();
  CompleteRequest(key_, upload_id_, done_parts_, &req_);
  req_.read_body = true;
  call_.Start(*ctx_, *client_, req_, this);
}

void MultipartUpload::Completed(const Error& err) {
  if (state_ == State::kComplete && err && call_.attempts() > 1 &&
      HasCode(err, "NoSuchUpload") && !ctx_->cancelled()) {
    // An earlier attempt, whose reply was lost, may have completed it.
    state_ = State::kCompletedCheck;
    check_->answer = err;
    check_->req = S3Request();
    StatRequest(key_, &check_->req);
    return check_->call.Start(*ctx_, *client_, check_->req, check_.get());
  }
  failure_ = err;
  if (!failure_.ok()) return Abort();
  LateLook();
}

void MultipartUpload::Abort() {
  state_ = State::kAbort;
  req_ = S3Request();
  AbortRequest(key_, upload_id_, &req_);
  call_.Start(*graced_, *client_, req_, this);
}

void MultipartUpload::LateLook() {
  // The look once the upload has ended is the one that counts.
  if (late_.empty()) return Finish();
  state_ = State::kLateLook;
  look_.Start(*ctx_, *client_, key_, late_, upload_id_, this);
}

void MultipartUpload::Finish() {
  state_ = State::kIdle;
  if (notice_ && *notice_ && !left_.empty()) (*notice_)(LeftOpenNotice(key_, left_));
  Error result;
  if (!failure_.ok()) {
    result = upload_id_.empty() ? failure_ : MultipartFailure(upload_id_, failure_);
  }
  done_->OnUploaded(result);
}

}  // namespace corvane::s3
