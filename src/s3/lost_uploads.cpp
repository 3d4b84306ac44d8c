// Thread-safety: see lost_uploads.h.
#include "s3/lost_uploads.h"

#include <algorithm>
#include <optional>
#include <set>

#include <pugixml.hpp>

#include "s3/multipart_abort.h"

namespace corvane::s3 {

namespace {

// Pages of the key's open uploads looked at, at most: the uploads of one
// key, where only seconds around the broken reply matter.
constexpr int kMaxListingPages = 10;

struct OpenUpload {
  std::string key;
  std::string id;
  std::optional<TimePoint> initiated;
};

// The open uploads whose keys start with `key`, page by page; stops at the
// first failure (whatever was read stays). `*clock_offset` receives how far
// the store's clock is ahead of this machine's, judged from the first
// page's Date (zero without one).
std::vector<OpenUpload> ListOpenUploads(const Context& ctx, const BucketClient& client,
                                        const std::string& key,
                                        std::chrono::system_clock::duration* clock_offset) {
  std::vector<OpenUpload> found;
  *clock_offset = {};
  std::string key_marker, id_marker;
  for (int page = 0; page < kMaxListingPages; ++page) {
    S3Request req;
    req.method = "GET";
    req.query = {{"uploads", ""}, {"prefix", key}};
    if (!key_marker.empty()) req.query.push_back({"key-marker", key_marker});
    if (!id_marker.empty()) req.query.push_back({"upload-id-marker", id_marker});
    std::string body;
    req.on_attempt = [&] { body.clear(); };
    net::Response resp;
    Error err = client.Send(ctx, req, &resp, [&](const net::Response&, std::string_view chunk) {
      if (chunk.size() > kMaxReplyDocument - body.size()) {
        return Error::New("listing of open uploads larger than " +
                          std::to_string(kMaxReplyDocument) + " bytes");
      }
      body.append(chunk);
      return Error();
    });
    if (page == 0) {
      if (const std::string* date = resp.Header("Date")) {
        if (auto t = ParseHttpDate(*date)) *clock_offset = *t - std::chrono::system_clock::now();
      }
    }
    pugi::xml_document doc;
    if (err || !doc.load_buffer(body.data(), body.size())) break;
    pugi::xml_node root = doc.document_element();
    for (pugi::xml_node u : root.children("Upload")) {
      OpenUpload o;
      o.key = u.child("Key").text().get();
      o.id = u.child("UploadId").text().get();
      o.initiated = ParseIso8601(u.child("Initiated").text().get());
      found.push_back(std::move(o));
    }
    if (std::string_view(root.child("IsTruncated").text().get()) != "true") break;
    key_marker = root.child("NextKeyMarker").text().get();
    id_marker = root.child("NextUploadIdMarker").text().get();
    if (key_marker.empty() && id_marker.empty()) break;
  }
  return found;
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
    const std::string* date = head.Header("Date");
    if (std::optional<TimePoint> when = date ? ParseHttpDate(*date) : std::nullopt) {
      // A Date has whole seconds: the upload may be up to a second older.
      unread.push_back({*when - kLostUploadLeeway - std::chrono::seconds(1),
                        *when + kLostUploadLeeway, true});
      return;
    }
    unread.push_back({sent - kLostUploadLeeway, now + kLostUploadLeeway, false});
    return;
  }
  if (head.status == 0 && MayHaveReachedTheStore(err)) {
    unread.push_back({sent - kLostUploadLeeway, now + kLostUploadLeeway, false, true});
  }
}

LostUploads LostUploads::Late() const {
  LostUploads late;
  const auto until = std::chrono::system_clock::now() + kLostUploadLeeway;
  for (const Window& w : unread) {
    if (w.no_reply) late.unread.push_back({w.from, until, false, true});
  }
  return late;
}

void AbortLostUploads(const Context& ctx, const BucketClient& client, const std::string& key,
                      const LostUploads& lost, const std::string& keep) {
  const Context graced = ctx.WithGrace(kMultipartGrace);
  std::set<std::string> aborted;
  auto abort = [&](const std::string& id) {
    if (id.empty() || id == keep || !aborted.insert(id).second) return;
    AbortMultipartUpload(ctx, client, key, id);
  };
  for (const std::string& id : lost.ids) abort(id);
  if (lost.unread.empty()) return;
  std::chrono::system_clock::duration offset{};
  for (const OpenUpload& u : ListOpenUploads(graced, client, key, &offset)) {
    if (u.key != key || !u.initiated) continue;
    const bool during = std::any_of(lost.unread.begin(), lost.unread.end(), [&](const auto& w) {
      const auto shift = w.store_clock ? std::chrono::system_clock::duration{} : offset;
      return *u.initiated >= w.from + shift && *u.initiated <= w.to + shift;
    });
    if (during) abort(u.id);
  }
}

}  // namespace corvane::s3
