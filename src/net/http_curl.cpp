// Thread-safety: see http_curl.h.
//
// Redirects are followed by the client, one hop at a time, never by curl
// itself: each hop is checked against the rules of net/redirect.h and gets
// the proxy that its own URL calls for.
#include "net/http_curl.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/strings.h"
#include "net/client.h"
#include "net/proxy.h"
#include "platform/fs.h"
#include "platform/socket_error.h"

namespace corvane::net {

namespace {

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

// The largest in-memory body sent with the request's head (as post fields);
// larger ones stream through the read callback and the upload buffer.
constexpr size_t kBodyWithHead = 1 << 20;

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

// The end of a reply's head: the final one goes to OnHead; a redirect that
// the client follows keeps its body to itself.
size_t EndOfHead(CurlCall* c, size_t n) {
  Response* resp = c->resp;
  // An interim reply (100 Continue) is followed by the real one.
  if (resp->status >= 100 && resp->status < 200) return n;
  if (c->req->max_redirects > 0 && IsRedirect(resp->status, resp->Header("Location"))) {
    c->drop_body = true;
    return n;
  }
  c->head_done = true;
  char* eff = nullptr;
  if (curl_easy_getinfo(c->easy, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) {
    resp->effective_url = eff;
  }
  if (Error err = c->cb->OnHead(*resp)) {
    c->callback_error = err;
    return 0;
  }
  return n;
}

size_t HeaderCb(char* data, size_t size, size_t nitems, void* userp) {
  auto* c = static_cast<CurlCall*>(userp);
  const size_t n = size * nitems;
  // Trailers of a chunked body, after the head has gone on.
  if (c->head_done) return n;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  Response* resp = c->resp;
  if (line.empty()) return EndOfHead(c, n);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new reply begins (after an interim 100 Continue).
    resp->headers.clear();
    resp->content_length = -1;
    size_t sp = line.find(' ');
    if (sp != std::string_view::npos) {
      std::string_view rest = line.substr(sp + 1);
      resp->status = std::atoi(std::string(rest.substr(0, 3)).c_str());
      resp->reason = rest.size() > 4 ? std::string(rest.substr(4)) : std::string();
    }
    return n;
  }
  size_t colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    std::string_view name = line.substr(0, colon);
    // Known before the body, so that the owner can refuse an absurd length
    // at once instead of after reading it.
    if (AsciiEqualFold(name, "Content-Length")) resp->content_length = ParseLength(value);
    resp->headers.push_back({std::string(name), std::string(value)});
  }
  return n;
}

size_t WriteCb(char* data, size_t size, size_t nmemb, void* userp) {
  auto* c = static_cast<CurlCall*>(userp);
  const size_t n = size * nmemb;
  if (!c->head_done) {
    // A body whose head never ended with an empty line: it ends here.
    if (EndOfHead(c, n) != n) return CURL_WRITEFUNC_ERROR;
  }
  // The body of a redirect that is followed never reaches the owner. It is
  // read only to be dropped: a peer that sends it without end would hold
  // the request for ever.
  if (c->drop_body) {
    if (n > kMaxDiscardedBody - c->dropped) {
      c->callback_error = DiscardedBodyTooLarge(c->resp->status);
      return CURL_WRITEFUNC_ERROR;
    }
    c->dropped += n;
    return n;
  }
  std::string_view chunk(data, n);
  if (c->skip > 0) {
    const size_t k = std::min(c->skip, n);
    c->skip -= k;
    chunk.remove_prefix(k);
    if (chunk.empty()) return n;
  }
  Result<Flow> flow = c->cb->OnBody(*c->resp, chunk);
  if (!flow.ok()) {
    c->callback_error = flow.error();
    return CURL_WRITEFUNC_ERROR;
  }
  if (*flow == Flow::kPause) {
    // libcurl keeps every byte of this call and hands it over again after
    // the pause; the owner has taken them all already.
    c->skip = n;
    c->paused_recv = true;
    return CURL_WRITEFUNC_PAUSE;
  }
  return n;
}

size_t ReadCb(char* buf, size_t size, size_t nitems, void* userp) {
  auto* c = static_cast<CurlCall*>(userp);
  const size_t cap = size * nitems;
  if (c->streamed) {
    Result<Pull> pull = c->cb->OnPull(buf, cap);
    if (!pull.ok()) {
      c->callback_error = pull.error();
      return CURL_READFUNC_ABORT;
    }
    if (pull->paused) {
      c->paused_send = true;
      return CURL_READFUNC_PAUSE;
    }
    if (pull->bytes > cap) {
      c->callback_error = Error::New("request body source wrote past its buffer");
      return CURL_READFUNC_ABORT;
    }
    return pull->bytes;
  }
  const std::string& body = c->req->body;
  size_t n = std::min(cap, body.size() - c->body_pos);
  std::memcpy(buf, body.data() + c->body_pos, n);
  c->body_pos += n;
  return n;
}

// Allows curl to send a body again from its start: on a new connection when
// a kept-alive one turned out dead under the request (the peer closed it
// while it was idle).
int SeekCb(void* userp, curl_off_t offset, int origin) {
  auto* c = static_cast<CurlCall*>(userp);
  if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  if (c->streamed) {
    if (offset != 0) return CURL_SEEKFUNC_CANTSEEK;
    c->paused_send = false;
    return c->cb->OnRewind() ? CURL_SEEKFUNC_OK : CURL_SEEKFUNC_FAIL;
  }
  if (offset < 0 || static_cast<size_t>(offset) > c->req->body.size()) return CURL_SEEKFUNC_FAIL;
  c->body_pos = static_cast<size_t>(offset);
  return CURL_SEEKFUNC_OK;
}

}  // namespace

bool CurlCall::with_body() const {
  return hop ? hop->with_body : streamed || req->has_body || !req->body.empty();
}

Hop CurlCall::CurrentHop() const {
  if (hop) return *hop;
  Hop h;
  h.method = req->method;
  h.url = req->url;
  h.headers = req->headers;
  h.with_body = with_body();
  h.replayable = !streamed;
  return h;
}

void SetUpHop(CurlCall* c) {
  CURL* e = c->easy;
  const Request& req = *c->req;
  curl_easy_reset(e);
  *c->resp = Response();
  c->errbuf[0] = '\0';
  c->body_pos = 0;
  c->callback_error = Error();
  c->head_done = false;
  c->drop_body = false;
  c->dropped = 0;
  c->paused_recv = false;
  c->paused_send = false;
  c->skip = 0;

  curl_easy_setopt(e, CURLOPT_PRIVATE, c);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, c->errbuf);
  curl_easy_setopt(e, CURLOPT_URL, c->url().c_str());
  // Send the path exactly as given: object keys may hold "." and ".."
  // elements, and a tidied path would name (and sign) another key.
  curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, HeaderCb);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, c);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, WriteCb);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, c);
  // A proxy's answer to CONNECT is no reply of the request's: only the
  // reply through the tunnel reaches the header callback.
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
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
  // another proxy, or none. (curl keeps its own copy of the text.)
  const std::string proxy = req.proxy_from_env ? ProxyForUrl(c->url()) : std::string();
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

  const bool with_body = c->with_body();
  const curl_off_t body_len = c->streamed ? static_cast<curl_off_t>(req.body_length)
                                          : static_cast<curl_off_t>(req.body.size());
  const std::string& method = c->method();
  if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, with_body ? body_len : curl_off_t{0});
    if (with_body) {
      curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadCb);
      curl_easy_setopt(e, CURLOPT_READDATA, c);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, SeekCb);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, c);
    } else {
      curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
    }
  } else if (with_body && !c->streamed && !req.expect_continue && req.body.size() <= kBodyWithHead) {
    // A small body given whole goes out with the request's head, in the
    // same send: with a read callback curl sends the head first and then
    // the body, one more system call (and often one more packet) per
    // request. curl sends it again by itself on a new connection.
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, req.body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, body_len);
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (with_body) {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, body_len);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, ReadCb);
    curl_easy_setopt(e, CURLOPT_READDATA, c);
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, SeekCb);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, c);
    if (method != "PUT") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  } else if (method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
  }

  curl_slist* hdrs = nullptr;
  bool has_content_type = false;
  for (const Header& h : c->hop_headers()) {
    if (AsciiEqualFold(h.name, "Content-Type")) has_content_type = true;
    std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    hdrs = curl_slist_append(hdrs, line.c_str());
  }
  // curl would add a form content type to POSTs (and to any body given as
  // post fields) and "Expect" to large bodies on its own; this client sends
  // only the headers it is asked to.
  if ((method == "POST" || (with_body && !c->streamed)) && !has_content_type) {
    hdrs = curl_slist_append(hdrs, "Content-Type:");
  }
  hdrs = curl_slist_append(hdrs, req.expect_continue && with_body ? "Expect: 100-continue" : "Expect:");
  hdrs = curl_slist_append(hdrs, "Accept:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, hdrs);
  c->headers = hdrs;
}

void EndHop(CurlCall* c) {
  curl_slist_free_all(c->headers);
  c->headers = nullptr;
}

void CompleteHead(CurlCall* c) {
  CURL* e = c->easy;
  Response* resp = c->resp;
  char* eff = nullptr;
  if (curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &eff) == CURLE_OK && eff) resp->effective_url = eff;
  curl_off_t cl = -1;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &cl) == CURLE_OK) resp->content_length = cl;
  long code = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
  if (code != 0) resp->status = static_cast<int>(code);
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

}  // namespace corvane::net
