// Thread-safety: see lost_uploads.h.
#include "s3/lost_uploads.h"

#include <algorithm>
#include <optional>
#include <set>

#include <pugixml.hpp>

#include "s3/multipart_abort.h"

namespace corvane::s3 {

namespace {

using Duration = std::chrono::system_clock::duration;

// Pages of the key's open uploads looked at, at most: the uploads of one
// key, where only seconds around the lost attempts matter.
constexpr int kMaxListingPages = 10;

struct OpenUpload {
  std::string key;
  std::string id;
  // When the store opened it, by the store's clock: somewhere in
  // [initiated, initiated + precision).
  std::optional<TimePoint> initiated;
  Duration precision{};
};

// How far the store's clock is ahead of this machine's: somewhere in
// [low, high].
struct ClockOffset {
  Duration low{};
  Duration high{};
};

struct Listing {
  std::vector<OpenUpload> uploads;
  std::optional<ClockOffset> offset;
  // Why the listing is not whole; ok when it is.
  Error failure;
};

// The time an Initiated text stands for: a time written with a fraction
// that is not all zeros is as exact as its digits; one in whole seconds
// (".000" included, as some stores write them) stands for that second.
Duration PrecisionOf(std::string_view text) {
  const size_t dot = text.find('.');
  if (dot == std::string_view::npos) return std::chrono::seconds(1);
  int64_t unit = 1'000'000'000;  // nanoseconds
  bool nonzero = false;
  for (size_t i = dot + 1; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    nonzero = nonzero || text[i] != '0';
    if (unit > 1) unit /= 10;
  }
  if (!nonzero) return std::chrono::seconds(1);
  return std::chrono::duration_cast<Duration>(std::chrono::nanoseconds(unit));
}

// The request for one page of the open uploads whose keys start with `key`.
void UploadsPageRequest(const std::string& key, const std::string& key_marker,
                        const std::string& id_marker, S3Request* req) {
  req->method = "GET";
  req->query = {{"uploads", ""}, {"prefix", key}};
  if (!key_marker.empty()) req->query.push_back({"key-marker", key_marker});
  if (!id_marker.empty()) req->query.push_back({"upload-id-marker", id_marker});
}

// The store's clock against this machine's from the first page's Date, its
// request sent at `sent` and answered at `answered`: the store wrote the
// Date at some moment between, rounded down to its second.
std::optional<ClockOffset> OffsetFrom(const net::Response& resp, TimePoint sent,
                                      TimePoint answered) {
  const std::string* date = resp.Header("Date");
  if (std::optional<TimePoint> t = date ? ParseHttpDate(*date) : std::nullopt) {
    return ClockOffset{*t - answered, *t + std::chrono::seconds(1) - sent};
  }
  return std::nullopt;
}

// Adds one page's uploads to `out`; true when another page follows, its
// markers set. A page that is no document sets the failure.
bool ReadUploadsPage(const std::string& body, Listing* out, std::string* key_marker,
                     std::string* id_marker) {
  pugi::xml_document doc;
  if (!doc.load_buffer(body.data(), body.size())) {
    out->failure = Error::New("the listing of open uploads is not an XML document");
    return false;
  }
  pugi::xml_node root = doc.document_element();
  for (pugi::xml_node u : root.children("Upload")) {
    OpenUpload o;
    o.key = u.child("Key").text().get();
    o.id = u.child("UploadId").text().get();
    const std::string_view initiated = u.child("Initiated").text().get();
    o.initiated = ParseIso8601(initiated);
    o.precision = PrecisionOf(initiated);
    out->uploads.push_back(std::move(o));
  }
  if (std::string_view(root.child("IsTruncated").text().get()) != "true") return false;
  *key_marker = root.child("NextKeyMarker").text().get();
  *id_marker = root.child("NextUploadIdMarker").text().get();
  return !key_marker->empty() || !id_marker->empty();
}

// Whether a failed attempt may have reached the store: the transport
// failed after the connection was made (a time-out, a reset, a broken or
// closed connection), as opposed to a connection refused or a name not
// found, or a reply of the store's own.
bool MayHaveReachedTheStore(const Error& err) {
  const net::TransportError* t = err.As<net::TransportError>();
  if (t == nullptr) return false;
  using K = net::TransportError::Kind;
  return t->kind == K::kReset || t->kind == K::kBroken || t->kind == K::kTimeout ||
         t->kind == K::kEof || t->kind == K::kOther;
}

}  // namespace

std::string UploadIdIn(std::string_view partial) {
  constexpr std::string_view kOpen = "<UploadId>", kClose = "</UploadId>";
  const size_t open = partial.find(kOpen);
  if (open == std::string_view::npos) return "";
  const size_t close = partial.find(kClose, open + kOpen.size());
  if (close == std::string_view::npos) return "";
  // The element alone, so that its entities are decoded the XML way.
  const std::string_view element = partial.substr(open, close + kClose.size() - open);
  pugi::xml_document doc;
  if (!doc.load_buffer(element.data(), element.size())) return "";
  return doc.document_element().text().get();
}

void LostUploads::Add(TimePoint sent, const net::Response& head, std::string_view partial,
                      const Error& err) {
  const auto now = std::chrono::system_clock::now();
  if (head.status >= 200 && head.status <= 299) {
    std::string id = UploadIdIn(partial);
    if (!id.empty()) {
      ids.push_back(std::move(id));
      return;
    }
    // The store answered: it had opened the upload by then.
    unread.push_back({sent, now, false});
    return;
  }
  if (head.status == 0 && MayHaveReachedTheStore(err)) unread.push_back({sent, now, true});
}

LostUploads LostUploads::Late() const {
  LostUploads late;
  if (std::any_of(unread.begin(), unread.end(), [](const Window& w) { return w.no_reply; })) {
    late.unread = unread;
  }
  return late;
}

namespace {

// What a listing of the key's open uploads says of `lost`: the uploads to
// abort (never `keep`, nor one in `aborted` already), and what is left open
// that may be the program's.
LeftOpen PlaceOpenUploads(const Listing& listing, const std::string& key,
                          const LostUploads& lost, const std::string& keep,
                          const std::set<std::string>& aborted,
                          std::vector<std::string>* to_abort) {
  LeftOpen left;
  if (!listing.failure.ok()) {
    left.unplaced = "its open uploads could not be listed: " + listing.failure.message();
  }
  if (!listing.offset) {
    if (left.unplaced.empty()) {
      left.unplaced =
          "the listing of its open uploads carried no Date to set the store's clock against";
    }
    return left;
  }
  const ClockOffset& offset = *listing.offset;
  std::set<std::string> chosen;
  for (const OpenUpload& u : listing.uploads) {
    if (u.key != key || u.id == keep || aborted.count(u.id) || chosen.count(u.id)) continue;
    if (!u.initiated) {
      // Nothing tells when it opened: it may be a late one.
      if (std::any_of(lost.unread.begin(), lost.unread.end(),
                      [](const LostUploads::Window& w) { return w.no_reply; })) {
        left.ids.push_back(u.id);
      }
      continue;
    }
    const TimePoint first = *u.initiated;
    const TimePoint last = *u.initiated + u.precision;
    // Within a window: opened after the attempt was sent and before it
    // failed, whatever the offset within its range.
    const bool within = std::any_of(lost.unread.begin(), lost.unread.end(), [&](const auto& w) {
      return last >= w.from + offset.low && first <= w.to + offset.high;
    });
    if (within) {
      chosen.insert(u.id);
      to_abort->push_back(u.id);
      continue;
    }
    // Opened after an attempt without reply had failed: that attempt's,
    // reaching the store late, or another client's.
    const bool later = std::any_of(lost.unread.begin(), lost.unread.end(), [&](const auto& w) {
      return w.no_reply && first > w.to + offset.high;
    });
    if (later) left.ids.push_back(u.id);
  }
  return left;
}

}  // namespace

// ---- The look as a state machine on the loop -----------------------------------

struct LostUploadsLook::Listed {
  Listing listing;
  int page = 0;
  std::string key_marker, id_marker;
};

LostUploadsLook::LostUploadsLook() : listed_(std::make_unique<Listed>()) {}
LostUploadsLook::~LostUploadsLook() = default;

void LostUploadsLook::Start(const Context& ctx, const BucketClient& client,
                            const std::string& key, const LostUploads& lost,
                            const std::string& keep, Done* done) {
  ctx_.emplace(ctx);
  graced_.emplace(GraceFor(ctx));
  client_ = &client;
  key_ = key;
  lost_ = lost;
  keep_ = keep;
  done_ = done;
  aborted_.clear();
  left_ = LeftOpen();
  *listed_ = Listed();
  to_abort_ = lost.ids;
  next_abort_ = 0;
  state_ = State::kAbortIds;
  AbortNext();
}

void LostUploadsLook::AbortNext() {
  while (next_abort_ < to_abort_.size()) {
    const std::string& id = to_abort_[next_abort_++];
    if (id.empty() || id == keep_ || !aborted_.insert(id).second) continue;
    AbortRequest(key_, id, &req_);
    req_.read_body = false;
    call_.Start(*graced_, *client_, req_, this);
    return;
  }
  if (state_ == State::kAbortIds && !lost_.unread.empty()) {
    state_ = State::kList;
    return ListPage();
  }
  Finish();
}

void LostUploadsLook::ListPage() {
  req_ = S3Request();
  Listed& l = *listed_;
  UploadsPageRequest(key_, l.key_marker, l.id_marker, &req_);
  req_.read_body = true;
  call_.Start(*graced_, *client_, req_, this);
}

void LostUploadsLook::OnAttempt() {
  body_.clear();
  sent_ = std::chrono::system_clock::now();
}

Result<net::Flow> LostUploadsLook::OnReplyBody(const net::Response&, std::string_view chunk) {
  if (chunk.size() > kMaxReplyDocument - body_.size()) {
    return Error::New("listing of open uploads larger than " +
                      std::to_string(kMaxReplyDocument) + " bytes");
  }
  body_.append(chunk);
  return net::Flow::kGo;
}

void LostUploadsLook::OnDone(const Error& err) {
  if (state_ != State::kList) return AbortNext();  // an abort's failure is ignored
  Listed& l = *listed_;
  const TimePoint answered = std::chrono::system_clock::now();
  bool more = false;
  if (err) {
    l.listing.failure = err;
  } else {
    if (l.page == 0) l.listing.offset = OffsetFrom(call_.response(), sent_, answered);
    more = ReadUploadsPage(body_, &l.listing, &l.key_marker, &l.id_marker);
    if (more && l.page + 1 == kMaxListingPages) {
      l.listing.failure = Error::New("the listing of open uploads goes on past " +
                                     std::to_string(kMaxListingPages) + " pages");
      more = false;
    }
  }
  ++l.page;
  if (more) return ListPage();
  to_abort_.clear();
  next_abort_ = 0;
  left_ = PlaceOpenUploads(l.listing, key_, lost_, keep_, aborted_, &to_abort_);
  state_ = State::kAbortListed;
  AbortNext();
}

void LostUploadsLook::Finish() {
  state_ = State::kIdle;
  done_->OnLooked(left_);
}

}  // namespace corvane::s3
