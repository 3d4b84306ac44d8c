// The program's HTTP client, on libcurl: each request is prepared on the
// calling thread and moved by the drivers (curl_driver.h), which keep the
// connections alive between requests and stop a transfer at once when its
// context is cancelled.
//
// Thread-safety: see client.h.
//
// Redirects are followed here, one transfer per hop, never by curl itself:
// each hop is checked against the rules of net/redirect.h and gets the proxy
// that its own URL calls for.
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <vector>

#include "base/strings.h"
#include "net/client.h"
#include "net/curl_driver.h"
#include "net/proxy.h"
#include "net/redirect.h"
#include "platform/fs.h"
#include "platform/socket_error.h"

namespace corvane::net {

namespace {

// Easy handles, lent one to each request in flight and kept for the next
// (reset for every request). A handle holds no descriptor of its own (the
// connections live in the drivers' caches), only its settings. They are kept
// in one list rather than one per thread: on the Windows build the run time
// frees a thread's thread-local storage before the destructors of its
// thread-local objects run, so a handle cleaned up at thread exit was read
// from freed memory.
class EasyPool {
 public:
  CURL* Take() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!free_.empty()) {
        CURL* e = free_.back();
        free_.pop_back();
        return e;
      }
    }
    return curl_easy_init();
  }
  void Give(CURL* e) {
    std::lock_guard<std::mutex> lock(mu_);
    free_.push_back(e);
  }

 private:
  std::mutex mu_;
  std::vector<CURL*> free_;
};

// Never destroyed: a thread may still give a handle back while the process
// ends.
EasyPool& Easies() {
  static EasyPool* pool = new EasyPool;
  return *pool;
}

struct EasyLease {
  CURL* easy = Easies().Take();
  EasyLease() = default;
  EasyLease(const EasyLease&) = delete;
  EasyLease& operator=(const EasyLease&) = delete;
  ~EasyLease() {
    if (easy != nullptr) Easies().Give(easy);
  }
};

// Whether curl's TLS is OpenSSL's, whose TLS 1.3 suite order this client
// sets (below). Other back ends (Schannel on the Windows build) keep their
// own order: they take suite names from the system's policy.
bool TlsIsOpenSsl() {
  static const bool openssl = [] {
    const curl_version_info_data* v = curl_version_info(CURLVERSION_NOW);
    return v != nullptr && v->ssl_version != nullptr &&
           std::strncmp(v->ssl_version, "OpenSSL/", 8) == 0;
  }();
  return openssl;
}

struct CallState {
  const Request* req = nullptr;
  Response* resp = nullptr;
  const BodySink* sink = nullptr;
  Error callback_error;  // from the source or the sink
  // In-memory body position.
  size_t body_pos = 0;
  // Whether the body of this reply belongs to a redirect that will be
  // followed (or refused): such a body never reaches the caller's sink.
  // Decided at the first body byte, when the head is complete.
  bool follow_redirects = false;
  int redirect_body = -1;  // -1 undecided, 0 the caller's, 1 dropped
  size_t dropped = 0;      // bytes of a body that reaches no sink
};

// A Content-Length value: decimal digits that fit in 63 bits; -1 otherwise.
int64_t ParseLength(std::string_view text) {
  if (text.empty() || text.size() > 18) return -1;
  int64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

size_t HeaderCb(char* data, size_t size, size_t nitems, void* userp) {
  auto* st = static_cast<CallState*>(userp);
  std::string_view line(data, size * nitems);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new reply begins (after a redirect or an interim 100 Continue).
    st->resp->headers.clear();
    st->resp->content_length = -1;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      st->resp->status = std::atoi(std::string(rest.substr(0, 3)).c_str());
      st->resp->reason = rest.size() > 4 ? std::string(rest.substr(4)) : std::string();
    }
    return size * nitems;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::string_view name = line.substr(0, colon);
    // Known before the body, so that a sink can refuse an absurd length at
    // once instead of after reading it.
    if (AsciiEqualFold(name, "Content-Length")) st->resp->content_length = ParseLength(value);
    st->resp->headers.push_back({std::string(name), std::string(value)});
  }
  return size * nitems;
}

size_t WriteCb(char* data, size_t size, size_t nmemb, void* userp) {
  auto* st = static_cast<CallState*>(userp);
  size_t n = size * nmemb;
  if (st->redirect_body < 0) {
    st->redirect_body =
        st->follow_redirects && IsRedirect(st->resp->status, st->resp->Header("Location")) ? 1 : 0;
  }
  if (st->redirect_body == 0 && st->sink && *st->sink) {
    Error err = (*st->sink)(*st->resp, std::string_view(data, n));
    if (!err.ok()) {
      st->callback_error = err;
      return CURL_WRITEFUNC_ERROR;
    }
    return n;
  }
  // Read only to be dropped: a peer that sends it without end would hold
  // the request for ever.
  if (n > kMaxDiscardedBody - st->dropped) {
    st->callback_error = Error::WithDetail(
        "the " + std::to_string(st->resp->status) + " reply's body is larger than " +
            std::to_string(kMaxDiscardedBody) + " bytes",
        std::make_shared<BodyTooLarge>(kMaxDiscardedBody));
    return CURL_WRITEFUNC_ERROR;
  }
  st->dropped += n;
  return n;
}

size_t ReadCb(char* buf, size_t size, size_t nitems, void* userp) {
  auto* st = static_cast<CallState*>(userp);
  size_t cap = size * nitems;
  if (st->req->body_source) {
    Result<size_t> r = st->req->body_source(buf, cap);
    if (!r.ok()) {
      st->callback_error = r.error();
      return CURL_READFUNC_ABORT;
    }
    return *r;
  }
  const std::string& body = st->req->body;
  size_t n = std::min(cap, body.size() - st->body_pos);
  std::memcpy(buf, body.data() + st->body_pos, n);
  st->body_pos += n;
  return n;
}

// Allows curl to send a body again from its start: on a new connection
// when a kept-alive one turned out dead under the request (the peer closed
// it while it was idle), or after a redirect.
int SeekCb(void* userp, curl_off_t offset, int origin) {
  auto* st = static_cast<CallState*>(userp);
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (st->req->body_source) {
    if (offset != 0 || !st->req->body_rewind) return CURL_SEEKFUNC_CANTSEEK;
    return st->req->body_rewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  }
  if (offset < 0 || static_cast<size_t>(offset) > st->req->body.size()) return CURL_SEEKFUNC_FAIL;
  st->body_pos = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

Error TransportFailure(CURLcode code, long os_errno, const char* errbuf) {
  auto detail = std::make_shared<TransportError>();
  using K = TransportError::Kind;
  using OsKind = platform::SocketErrorKind;
  const OsKind os_kind = platform::ClassifySocketError(os_errno);
  if (os_kind == OsKind::kTooManyOpenFiles) {
    // A local limit, not the peer's doing: marked so that the copy can tell
    // it from a store's message that only quotes the words.
    return Error::WithDetail("socket: too many open files", detail,
                             platform::ErrTooManyOpenFiles());
  }
  if (os_kind == OsKind::kReset) {
    // A reset is worth another try whatever curl made of it: when a reused
    // connection is reset under a streamed body, or a TLS handshake is,
    // curl reports it under another code, and only the error number tells
    // what happened.
    detail->kind = K::kReset;
    return Error::WithDetail("connection reset by peer", detail);
  }
  std::string msg;
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      if (os_kind == OsKind::kRefused || os_kind == OsKind::kNone) {
        detail->kind = K::kRefused;
        msg = "connection refused";
      } else if (os_kind == OsKind::kTimedOut) {
        detail->kind = K::kTimeout;
        msg = "connection timed out";
      } else {
        detail->kind = K::kRefused;
        msg = "connect: " + platform::SocketErrorText(os_errno);
      }
      break;
    case CURLE_OPERATION_TIMEDOUT:
      detail->kind = K::kTimeout;
      msg = "connection timed out";
      break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      detail->kind = K::kDns;
      msg = std::string("no such host") + (errbuf[0] ? std::string(" (") + errbuf + ")" : "");
      break;
    case CURLE_SEND_ERROR:  // a reset was taken above
    case CURLE_SEND_FAIL_REWIND:
      // The connection broke under the request (a body that could not be
      // sent again on a new one included): worth another try.
      detail->kind = K::kBroken;
      msg = "broken pipe";
      break;
    case CURLE_RECV_ERROR:
      detail->kind = K::kReset;
      msg = "connection reset by peer";
      break;
    case CURLE_GOT_NOTHING:
      detail->kind = K::kEof;
      msg = "EOF";
      break;
    case CURLE_PARTIAL_FILE:
      detail->kind = K::kEof;
      msg = "unexpected EOF";
      break;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      detail->kind = K::kBadUrl;
      msg = errbuf[0] ? errbuf : curl_easy_strerror(code);
      break;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      detail->kind = K::kTls;
      msg = std::string("tls: ") + (errbuf[0] ? errbuf : curl_easy_strerror(code));
      break;
    default:
      detail->kind = K::kOther;
      msg = errbuf[0] ? errbuf : curl_easy_strerror(code);
      break;
  }
  return Error::WithDetail(std::move(msg), detail);
}

class CurlClient final : public Client {
 public:
  // Two drivers keep both cores of a small machine busy with TLS and
  // copying while one connection's callbacks run.
  CurlClient() : driver_(2) {}
  Error Do(const Context& ctx, const Request& req, Response* resp,
           const BodySink& sink) const override;

 private:
  mutable CurlDriver driver_;

  // One request of `hop` (no redirect followed), `req` giving everything
  // that stays the same from hop to hop.
  Error Transfer(const Context& ctx, const Request& req, const Hop& hop, Response* resp,
                 const BodySink& sink) const;
};

}  // namespace

const Client& DefaultClient() {
  static const CurlClient client;
  return client;
}

Error CurlClient::Do(const Context& ctx, const Request& req, Response* resp,
                     const BodySink& sink) const {
  if (ctx.cancelled()) return ContextCanceled();
  const bool streamed = static_cast<bool>(req.body_source);
  Hop hop;
  hop.method = req.method;
  hop.url = req.url;
  hop.headers = req.headers;
  hop.with_body = streamed || req.has_body || !req.body.empty();
  hop.replayable = !streamed;
  for (int followed = 0;; ++followed) {
    if (Error err = Transfer(ctx, req, hop, resp, sink)) return err;
    if (req.max_redirects <= 0 || !IsRedirect(resp->status, resp->Header("Location"))) {
      return Error();
    }
    Result<Hop> next = NextHop(hop, *resp);
    if (!next.ok()) return next.error();
    if (followed == req.max_redirects) return TooManyRedirects(req.max_redirects);
    hop = std::move(next).value();
    if (ctx.cancelled()) return ContextCanceled();
  }
}

Error CurlClient::Transfer(const Context& ctx, const Request& req, const Hop& hop, Response* resp,
                           const BodySink& sink) const {
  EasyLease lease;
  CURL* e = lease.easy;
  if (e == nullptr) return Error::New("cannot create an HTTP request handle");
  curl_easy_reset(e);
  *resp = Response();

  CallState st;
  st.req = &req;
  st.resp = resp;
  st.sink = &sink;
  st.follow_redirects = req.max_redirects > 0;

  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
  // Send the path exactly as given: object keys may hold "." and ".."
  // elements, and a tidied path would name (and sign) another key.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, HeaderCb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteCb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &st);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  // Schannel (the Windows build's TLS) fails a chain whose revocation lists
  // cannot be fetched, as with a private CA that publishes none; a missing
  // list is then no reason to refuse, while a revoked certificate still is.
  // Other TLS back ends ignore the option.
  curl_easy_setopt(e, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
  // The same three TLS 1.3 suites as OpenSSL's default, AES-128-GCM first
  // (as in Go's and browsers' order): on processors with AES instructions
  // it costs both ends about 40% less per byte than AES-256-GCM, OpenSSL's
  // own first choice, and every byte of a transfer goes through it. Servers
  // that insist on their own order still get it.
  if (TlsIsOpenSsl()) {
    curl_easy_setopt(e, CURLOPT_TLS13_CIPHERS,
                     "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
  }
  if (!req.ca_file.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, req.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
  }
  // Chosen for this hop's own URL: a redirect to another host may need
  // another proxy, or none.
  std::string proxy = req.proxy_from_env ? ProxyForUrl(hop.url) : std::string();
  curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
  if (req.accept_gzip) curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  if (!req.user_agent.empty()) curl_easy_setopt(e, CURLOPT_USERAGENT, req.user_agent.c_str());
  if (req.io_buffer > 0) {
    // Within the limits curl accepts for each (1 KiB-10 MiB in, 16 KiB-2 MiB
    // out); curl_easy_reset above puts both back to the defaults.
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE,
                     static_cast<long>(std::clamp<size_t>(req.io_buffer, 1024, 10 << 20)));
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE,
                     static_cast<long>(std::clamp<size_t>(req.io_buffer, 16 << 10, 2 << 20)));
  }

  const bool streamed = static_cast<bool>(req.body_source);
  const bool with_body = hop.with_body;
  const curl_off_t body_len =
      streamed ? static_cast<curl_off_t>(req.body_length) : static_cast<curl_off_t>(req.body.size());
  const std::string& method = hop.method;
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, with_body ? body_len : curl_off_t{0});
    if (with_body) {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadCb);
      curl_easy_setopt(e, CURLOPT_READDATA, &st);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, SeekCb);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, &st);
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }
  } else if (with_body) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, body_len);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadCb);
    curl_easy_setopt(e, CURLOPT_READDATA, &st);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, SeekCb);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, &st);
    if (method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* hdrs = nullptr;
  bool has_content_type = false;
  for (const Header& h : hop.headers) {
    if (AsciiEqualFold(h.name, "Content-Type")) has_content_type = true;
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    hdrs = curl_slist_append(hdrs, line.c_str());
  }
  // curl would add a form content type to POSTs and "Expect" to large bodies
  // on its own; this client sends only the headers it is asked to.
  if (method == "POST" && !has_content_type) hdrs = curl_slist_append(hdrs, "Content-Type:");
  hdrs = curl_slist_append(hdrs, req.expect_continue && with_body ? "Expect: 100-continue" : "Expect:");
  hdrs = curl_slist_append(hdrs, "Accept:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs);

  bool cancelled = false;
  // A peer that stops moving bytes ends the transfer as a time-out, which
  // callers retry like a cut connection.
  CURLcode result = driver_.Run(ctx, e, req.idle_timeout, &cancelled);
  curl_slist_free_all(hdrs);

  if (cancelled) return ContextCanceled();
  if (!st.callback_error.ok()) return st.callback_error;
  if (result != CURLE_OK) {
    if (ctx.cancelled()) return ContextCanceled();
    long os_errno = 0;
    curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &os_errno);
    return TransportFailure(result, os_errno, errbuf);
  }
  char* eff = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) resp->effective_url = eff;
  curl_off_t cl = -1;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK) resp->content_length = cl;
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  if (code != 0) resp->status = static_cast<int>(code);
  return Error();
}

}  // namespace corvane::net
