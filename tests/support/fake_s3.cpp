/*
 * Keeps an object store in memory and answers S3 requests from it. client_ passes each request to
 * Serve, which runs the test's hooks around Answer; Answer splits the URL into bucket, key and
 * query and reads or changes the buckets, objects and multipart uploads. Answer holds mu_ for all
 * of its work on the store, while the hooks run without it. Tests seed and inspect the same maps
 * directly through methods that take the lock themselves, and clients from AsyncClientOn reach the
 * same store.
 */
#include "fake_s3.h"

#include "fake_async_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>
#include <vector>

namespace corvane::net::testing {

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "%2F" into 2 * 16 + 15 = 47, a slash. An escape that is cut short or has a digit that is
// not hex, such as "%4" at the end or "%zz", is copied as it stands, and a plus sign stays a plus.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string XmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Splits on the separators before decoding, so an encoded "%26" stays part of its value. "uploads"
// without an equals sign maps to the empty string, which is why callers test for such names with
// count(). When a name repeats, the last value wins.
std::map<std::string, std::string> ParseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    size_t eq = pair.find('=');
    out[PercentDecode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : PercentDecode(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

// The time `t` as S3 writes it in listings, to the millisecond.
std::string Iso8601(std::chrono::system_clock::time_point t) {
  // to_time_t may round instead of truncating, which can put secs after t and make the difference
  // below negative; the fraction is then written as zero. A remainder of 7 ms comes out as
  // ".007Z".
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &secs);
#else
  gmtime_r(&secs, &tm);
#endif
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      t - std::chrono::system_clock::from_time_t(secs))
                      .count();
  char frac[8];
  std::snprintf(frac, sizeof frac, ".%03dZ", static_cast<int>(ms < 0 ? 0 : ms % 1000));
  return std::string(buf) + frac;
}

// The time `t` as an HTTP Date, in whole seconds.
std::string HttpDate(std::chrono::system_clock::time_point t) {
  // Own name tables, because strftime's day and month names follow the locale while an HTTP date
  // needs the English ones.
  static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
#ifdef _WIN32
  gmtime_s(&tm, &secs);
#else
  gmtime_r(&secs, &tm);
#endif
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

CannedReply Xml(int status, std::string body) {
  return Reply(status, std::move(body), {{"Content-Type", "application/xml"}});
}

CannedReply ErrorReply(int status, const std::string& code, const std::string& message) {
  return Xml(status, S3ErrorDoc(code, message));
}

// The first and last byte of "bytes=a-b" within an object of `size` bytes;
// false when the range cannot be served.
bool ParseRange(const std::string& header, int64_t size, int64_t* first, int64_t* last) {
  // The search is pinned to position 0, so the header must start with "bytes=".
  if (header.rfind("bytes=", 0) != 0) return false;
  std::string spec = header.substr(6);
  size_t dash = spec.find('-');
  // A suffix range such as "bytes=-500" has its dash at position 0 and is turned down, so the
  // caller gets a 416.
  if (dash == std::string::npos || dash == 0) return false;
  *first = std::strtoll(spec.substr(0, dash).c_str(), nullptr, 10);
  *last = dash + 1 < spec.size() ? std::strtoll(spec.substr(dash + 1).c_str(), nullptr, 10)
                                 : size - 1;
  // Within 10 bytes, "bytes=4-" gives 4 to 9 and "bytes=4-99" is clamped to the same, while
  // "bytes=10-" fails. An empty object has no first byte, so no range of it can be served.
  if (*first >= size) return false;
  *last = std::min(*last, size - 1);
  return true;
}

}  // namespace

std::string S3ErrorDoc(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + XmlEscape(code) +
         "</Code><Message>" + XmlEscape(message) +
         "</Message><RequestId>RID</RequestId><HostId>HID</HostId></Error>";
}

// The handler captures this, so the store has to stay at the address where it was built.
FakeS3::FakeS3(std::string region)
    : region_(std::move(region)), client_([this](const RecordedRequest& r) { return Serve(r); }) {}

// The new client keeps a pointer to client_, so the store must outlive it.
std::unique_ptr<AsyncClient> FakeS3::AsyncClientOn(Loop* loop) const {
  return std::make_unique<FakeAsyncClient>(loop, &client_);
}

void FakeS3::CreateBucket(const std::string& bucket) {
  std::lock_guard<std::mutex> lock(mu_);
  buckets_.insert(bucket);
}

// Creates the bucket if needed and replaces an object of the same key. The replacement gets a new
// ETag, so an If-Match with the old one then fails with 412.
void FakeS3::Put(const std::string& bucket, const std::string& key, std::string data,
                 std::string storage_class) {
  std::lock_guard<std::mutex> lock(mu_);
  buckets_.insert(bucket);
  objects_[bucket][key] =
      Object{std::move(data), "binary/octet-stream", std::move(storage_class), NextEtag()};
}

// The machine's clock shifted by clock_offset_ms: a positive offset puts the store ahead, a
// negative one behind.
std::chrono::system_clock::time_point FakeS3::StoreNow() const {
  return std::chrono::system_clock::now() + std::chrono::milliseconds(clock_offset_ms.load());
}

// The double quotes are part of the value, as in an ETag header. It takes no lock; Put and Answer
// call it with mu_ held.
std::string FakeS3::NextEtag() { return "\"v" + std::to_string(next_version_++) + "\""; }

std::optional<std::string> FakeS3::Get(const std::string& bucket, const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto b = objects_.find(bucket);
  if (b == objects_.end()) return std::nullopt;
  auto o = b->second.find(key);
  if (o == b->second.end()) return std::nullopt;
  return o->second.data;
}

std::string FakeS3::ContentType(const std::string& bucket, const std::string& key) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto b = objects_.find(bucket);
  if (b == objects_.end()) return "";
  auto o = b->second.find(key);
  return o == b->second.end() ? "" : o->second.content_type;
}

std::map<std::string, std::string> FakeS3::Objects(const std::string& bucket) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::map<std::string, std::string> out;
  auto b = objects_.find(bucket);
  if (b != objects_.end()) {
    for (const auto& [key, o] : b->second) out[key] = o.data;
  }
  return out;
}

size_t FakeS3::OpenUploads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return uploads_.size();
}

// Called from Answer with mu_ held. The uploads come on a single page, so IsTruncated is fixed to
// false.
CannedReply FakeS3::ListUploads(const std::string& bucket,
                                const std::map<std::string, std::string>& query) {
  auto it = query.find("prefix");
  const std::string prefix = it == query.end() ? "" : it->second;
  std::string uploads;
  for (const auto& [id, up] : uploads_) {
    if (up.bucket != bucket || up.key.rfind(prefix, 0) != 0) continue;
    uploads += "<Upload><Key>" + XmlEscape(up.key) + "</Key><UploadId>" + XmlEscape(id) +
               "</UploadId><Initiated>" + up.initiated + "</Initiated></Upload>";
  }
  CannedReply r = Xml(200, "<ListMultipartUploadsResult><Bucket>" + XmlEscape(bucket) +
                              "</Bucket><IsTruncated>false</IsTruncated>" + uploads +
                              "</ListMultipartUploadsResult>");
  // Taken from the same shifted clock as each upload's Initiated time, so a caller can work out an
  // upload's age without relying on its own clock.
  r.headers.push_back({"Date", HttpDate(StoreNow())});
  return r;
}

// Called from Answer with mu_ held. The continuation token is the last key of the page before, and
// a page takes up with the keys that sort after it, which relies on the map being walked in key
// order.
CannedReply FakeS3::List(const std::string& bucket,
                         const std::map<std::string, std::string>& query) {
  auto get = [&](const char* name) {
    auto it = query.find(name);
    return it == query.end() ? std::string() : it->second;
  };
  const std::string prefix = get("prefix");
  const std::string after = get("continuation-token");
  std::string contents;
  size_t count = 0;
  bool truncated = false;
  std::string last;
  for (const auto& [key, o] : objects_[bucket]) {
    if (key.rfind(prefix, 0) != 0 || (!after.empty() && key <= after)) continue;
    // Tested when one more matching key turns up, so a page that is exactly full is not marked
    // truncated. With page_size 2 and the keys a, b and c, the first page holds a and b with the
    // token b, and the second holds c alone.
    if (count == page_size) {
      truncated = true;
      break;
    }
    // The modification time is fixed and names the same moment as the Last-Modified header in
    // Answer; change the two together.
    contents += "<Contents><Key>" + XmlEscape(key) +
                "</Key><LastModified>2020-01-02T03:04:05.000Z</LastModified>"
                "<ETag>" + XmlEscape(o.etag) + "</ETag><Size>" +
                std::to_string(o.data.size()) + "</Size><StorageClass>" + o.storage_class +
                "</StorageClass></Contents>";
    last = key;
    ++count;
  }
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>" +
                     XmlEscape(bucket) + "</Name><Prefix>" + XmlEscape(prefix) +
                     "</Prefix><KeyCount>" + std::to_string(count) + "</KeyCount><IsTruncated>" +
                     (truncated ? "true" : "false") + "</IsTruncated>";
  if (truncated) body += "<NextContinuationToken>" + XmlEscape(last) + "</NextContinuationToken>";
  body += contents + "</ListBucketResult>";
  return Xml(200, body);
}

// intercept comes first, and a reply from it leaves the store untouched and skips the other hooks.
// The rest run after Answer, when the store has already changed: a PUT whose reply is lost has
// stored its object although the client sees a timeout, which is the case a retry has to cope
// with.
CannedReply FakeS3::Serve(const RecordedRequest& req) {
  if (intercept) {
    if (std::optional<CannedReply> own = intercept(req)) return *own;
  }
  CannedReply reply = Answer(req);
  if (reshape_reply) reshape_reply(req, &reply);
  if (cut_reply) {
    if (std::optional<size_t> at = cut_reply(req)) reply.cut_at = *at;
  }
  if (lose_reply && lose_reply(req)) return Failure(TransportError::Kind::kTimeout);
  return reply;
}

CannedReply FakeS3::Answer(const RecordedRequest& req) {
  std::string_view url = req.url;
  const std::string_view root = kEndpoint;
  if (url.substr(0, root.size()) != root) return ErrorReply(400, "InvalidURI", "not this store");
  url.remove_prefix(root.size());
  size_t qmark = url.find('?');
  std::map<std::string, std::string> query =
      ParseQuery(qmark == std::string_view::npos ? std::string_view() : url.substr(qmark + 1));
  // Takes what lies between the leading slash and the question mark. For "/b/a%2Fc?uploads" the
  // mark is at 8, so 7 characters from position 1 give "b/a%2Fc", decoded to "b/a/c": bucket b,
  // key "a/c". Finding the mark before decoding keeps an encoded "%3F" inside the key.
  std::string path = PercentDecode(url.substr(1, qmark == std::string_view::npos ? url.npos
                                                                                  : qmark - 1));
  size_t slash = path.find('/');
  const std::string bucket = path.substr(0, slash);
  const std::string key = slash == std::string::npos ? "" : path.substr(slash + 1);

  // Held until the reply is built; List, ListUploads and NextEtag count on it and must not lock
  // mu_ themselves.
  std::lock_guard<std::mutex> lock(mu_);
  if (!buckets_.count(bucket)) {
    // A reply to HEAD has no body, so the error document is left out.
    return req.method == "HEAD" ? Reply(404) : ErrorReply(404, "NoSuchBucket", "no such bucket");
  }
  if (key.empty()) {
    if (req.method == "HEAD") return Reply(200, "", {{"x-amz-bucket-region", region_}});
    if (req.method == "GET" && query.count("list-type")) return List(bucket, query);
    if (req.method == "GET" && query.count("uploads")) return ListUploads(bucket, query);
    return ErrorReply(405, "MethodNotAllowed", "not supported on a bucket");
  }

  auto& objects = objects_[bucket];
  const std::string* content_type = req.Header("Content-Type");
  if (req.method == "POST" && query.count("uploads")) {
    std::string id = "upload-" + std::to_string(next_upload_++);
    // Keeps the Content-Type of this request, as the finished object takes its type from here and
    // not from the completing POST.
    uploads_[id] = Upload{bucket, key, content_type ? *content_type : "", {}, Iso8601(StoreNow())};
    return Xml(200, "<InitiateMultipartUploadResult><Bucket>" + XmlEscape(bucket) +
                        "</Bucket><Key>" + XmlEscape(key) + "</Key><UploadId>" + id +
                        "</UploadId></InitiateMultipartUploadResult>");
  }
  // Has to come before the plain PUT below, or a part would replace the whole object.
  if (query.count("uploadId")) {
    auto up = uploads_.find(query["uploadId"]);
    if (up == uploads_.end()) return ErrorReply(404, "NoSuchUpload", "no such upload");
    if (req.method == "PUT") {
      // Stored by part number, so a part sent again replaces the earlier copy.
      up->second.parts[std::atoi(query["partNumber"].c_str())] = req.body;
      return Reply(200, "", {{"ETag", "\"part-" + query["partNumber"] + "\""}});
    }
    if (req.method == "DELETE") {
      uploads_.erase(up);
      return Reply(204);
    }
    if (req.method == "POST") {
      std::string data;
      // Joins the parts held for the upload; the part list in the request body is not read. The
      // object appears under its key at this point, and until then GET and List do not show the
      // upload's data.
      for (const auto& [n, part] : up->second.parts) data += part;
      objects[key] = Object{std::move(data), up->second.content_type, "STANDARD", NextEtag()};
      uploads_.erase(up);
      return Xml(200, "<CompleteMultipartUploadResult><Key>" + XmlEscape(key) +
                          "</Key><ETag>&quot;etag-mp&quot;</ETag></CompleteMultipartUploadResult>");
    }
  }
  if (req.method == "PUT") {
    objects[key] = Object{req.body, content_type ? *content_type : "", "STANDARD", NextEtag()};
    return Reply(200, "", {{"ETag", objects[key].etag}});
  }
  auto it = objects.find(key);
  if (it == objects.end()) {
    return req.method == "HEAD" ? Reply(404) : ErrorReply(404, "NoSuchKey", "no such key");
  }
  const Object& o = it->second;
  Headers head = {{"ETag", o.etag},
                  {"Last-Modified", "Thu, 02 Jan 2020 03:04:05 GMT"},
                  {"Content-Type", o.content_type}};
  if (req.method == "HEAD") {
    CannedReply r = Reply(200, "", head);
    r.headers.push_back({"Content-Length", std::to_string(o.data.size())});
    r.announce_length = false;  // the header speaks for the body a GET would have
    return r;
  }
  // A POST or DELETE on an existing key ends here; for a missing key the 404 above has already
  // answered.
  if (req.method != "GET") return ErrorReply(405, "MethodNotAllowed", "not supported");
  // Checked ahead of Range, so a stale ETag gives 412 even when the range could not be served
  // either.
  if (const std::string* match = req.Header("If-Match"); match && *match != o.etag) {
    return ErrorReply(412, "PreconditionFailed",
                      "At least one of the pre-conditions you specified did not hold");
  }
  const std::string* range = req.Header("Range");
  if (!range) return Reply(200, o.data, head);
  int64_t first = 0, last = 0;
  const int64_t size = static_cast<int64_t>(o.data.size());
  if (!ParseRange(*range, size, &first, &last)) {
    CannedReply r = ErrorReply(416, "InvalidRange", "The requested range is not satisfiable");
    r.headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
    return r;
  }
  head.push_back({"Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                       "/" + std::to_string(size)});
  // Both ends are inclusive, hence the + 1: "bytes=2-5" of 10 bytes sends 5 - 2 + 1 = 4 bytes
  // under "bytes 2-5/10".
  return Reply(206, o.data.substr(first, last - first + 1), head);
}

}  // namespace corvane::net::testing
