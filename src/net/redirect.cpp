// Thread-safety: see redirect.h.
#include "net/redirect.h"

#include <curl/curl.h>

#include <memory>

#include "base/strings.h"

namespace corvane::net {

namespace {

// The kind travels as a typed detail beside the text, so the cause of a failure can be told apart
// without parsing its message.
Error RedirectError(TransportError::Kind kind, std::string message) {
  auto detail = std::make_shared<TransportError>();
  detail->kind = kind;
  return Error::WithDetail(std::move(message), detail);
}

// A URL taken apart by curl's URL parser.
struct Parsed {
  std::string url;     // without a fragment
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 literals in brackets
};

// Lets a unique_ptr own the handle, so that every early return in Resolve releases it.
struct CurlUrlFree {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// A part that is absent or cannot be read gives "", not an error. curl allocates the text, so it
// is copied and then released with curl_free, which accepts the null left by a failed call.
std::string Part(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  std::string s;
  if (curl_url_get(u, part, &out, 0) == CURLUE_OK && out != nullptr) s = out;
  curl_free(out);
  return s;
}

// `location` resolved against `base` (a relative reference, or an absolute
// URL on its own), or the parser's reason for refusing it.
Result<Parsed> Resolve(const std::string& base, const std::string& location) {
  std::unique_ptr<CURLU, CurlUrlFree> u(curl_url());
  if (!u) return Error::New("out of memory");
  // Unknown schemes must parse here so that NextHop can refuse them as kRedirectRefused; without
  // the flag they would end as kBadUrl.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE;
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), flags); rc != CURLUE_OK) {
    return Error::New(curl_url_strerror(rc));
  }
  // A reference that is only a fragment names the base itself; curl would
  // resolve it against the base's directory instead.
  if (location[0] != '#') {
    // Setting a URL on a handle that already holds one makes curl resolve it, so the base has to
    // go in first. With a base path of /x/y, "z" gives /x/z and "/z" gives /z.
    if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, location.c_str(), flags);
        rc != CURLUE_OK) {
      return Error::New(curl_url_strerror(rc));
    }
  }
  // Fragments are never sent.
  curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
  Parsed p;
  p.url = Part(u.get(), CURLUPART_URL);
  p.scheme = AsciiLower(Part(u.get(), CURLUPART_SCHEME));
  p.host = AsciiLower(Part(u.get(), CURLUPART_HOST));
  // Part hides curl's failure behind an empty string, so it is caught here.
  if (p.url.empty()) return Error::New("unusable URL");
  return p;
}

// Removes every header of that name, repeated ones included, whatever their case.
void DropHeader(Headers& headers, std::string_view name) {
  std::erase_if(headers, [&](const Header& h) { return AsciiEqualFold(h.name, name); });
}

}  // namespace

bool IsRedirect(int status, const std::string* location) {
  if (location == nullptr || location->empty()) return false;
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Result<Hop> NextHop(const Hop& hop, const Response& reply) {
  // Dereferenced unchecked: IsRedirect must have accepted this reply first, which rules out a
  // missing or empty header.
  const std::string& location = *reply.Header("Location");
  const std::string status = std::to_string(reply.status);
  // "#" makes Resolve return the base itself, so both URLs pass through the same parser and
  // lower-casing before they are compared.
  Result<Parsed> from = Resolve(hop.url, "#");
  Result<Parsed> to = Resolve(hop.url, location);
  if (!from.ok() || !to.ok()) {
    return RedirectError(TransportError::Kind::kBadUrl,
                         "failed to parse Location header of a " + status + " reply: " +
                             (from.ok() ? to.error() : from.error()).message());
  }
  const std::string target = to->scheme + "://" + to->host;
  if (to->scheme != "http" && to->scheme != "https") {
    return RedirectError(TransportError::Kind::kRedirectRefused,
                         status + " redirect to unsupported protocol scheme \"" + to->scheme +
                             "\" refused");
  }
  if (from->scheme == "https" && to->scheme == "http") {
    return RedirectError(TransportError::Kind::kRedirectRefused,
                         status + " redirect from https to " + target + " refused");
  }
  // Compares whole host names without the port: a move from port 8080 to 8443 is the same host, a
  // move to a subdomain is not.
  const bool other_host = from->host != to->host;

  Hop next = hop;
  next.url = to->url;
  if (reply.status == 307 || reply.status == 308) {
    // Tested before the host, so a streamed body is refused even when the target is the same host.
    if (hop.with_body && !hop.replayable) {
      return RedirectError(TransportError::Kind::kRedirectRefused,
                           status + " redirect to " + target +
                               " not followed: the request body cannot be sent again");
    }
    if (hop.with_body && other_host) {
      return RedirectError(TransportError::Kind::kRedirectRefused,
                           status + " redirect to another host (" + target +
                               ") not followed: it would send the request body there");
    }
  } else {
    // A PUT stays a PUT on 301 or 302 but becomes a GET on 303; a HEAD stays a HEAD throughout.
    if ((reply.status != 303 && hop.method == "POST") ||
        (reply.status == 303 && hop.method != "GET" && hop.method != "HEAD")) {
      next.method = "GET";
    }
    // Cleared even when the method is kept. A later 307 in the chain then sees a request without a
    // body and may lead to another host.
    next.with_body = false;
    // Without a body its description goes too.
    DropHeader(next.headers, "Content-Type");
    DropHeader(next.headers, "Content-Length");
  }
  // The following hop is built from this one, so the dropped headers stay gone even if the chain
  // returns to the first host.
  if (other_host) {
    DropHeader(next.headers, "Authorization");
    DropHeader(next.headers, "Cookie");
  }
  return next;
}

Error TooManyRedirects(int max) {
  return RedirectError(TransportError::Kind::kTooManyRedirects,
                       "stopped after " + std::to_string(max) + " redirects");
}

}  // namespace corvane::net
