// The redirect rules of the program's HTTP client: which replies are
// followed, where to, with which method and whether the request body goes
// along. The client (http_curl.cpp) follows redirects itself, one hop at a
// time, so that every hop is checked against these rules and gets its own
// proxy choice; curl's own following would keep the first hop's proxy and
// re-send a body wherever a 307 points.
//
// The rules, on a reply of 301, 302, 303, 307 or 308 with a Location:
//   - the Location is resolved against the URL of the request it answers;
//   - a hop from https to http is refused, whatever the status: it would
//     move the rest of the exchange, and whatever it carries, off TLS;
//   - a hop to a scheme other than http or https is refused;
//   - 301 and 302 turn a POST into a GET, 303 turns anything but GET and
//     HEAD into a GET; these hops send no body;
//   - 307 and 308 keep the method and the body, but only to the same host
//     (host names compared without regard to case; the port may differ):
//     a body is never sent again to a host the caller did not name, and a
//     body that was streamed cannot be sent again at all. Such a redirect
//     is refused. A request without a body follows a 307 or 308 anywhere;
//   - a hop to another host leaves the Authorization and Cookie headers
//     behind.
// A refusal is an error (TransportError, kind kRedirectRefused) that names
// the status and the target's scheme and host but not its path or query,
// which may hold what an error text must not show. A 3xx without a
// Location (or with an empty one), and every other status, is the final
// reply.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "net/http.h"

namespace corvane::net {

/// True for a reply that the redirect rules act on: status 301, 302, 303,
/// 307 or 308 with a Location header that is not empty.
bool IsRedirect(int status, const std::string* location);

/// The request as it stands at one hop.
struct Hop {
  std::string method;
  std::string url;
  Headers headers;
  bool with_body = false;   // the request sends a body
  bool replayable = true;   // the body can be sent again (not streamed)
};

/// The next hop after `reply`, which answered `hop` and for which
/// IsRedirect holds; or the error that refuses it (a Location that does not
/// parse gives kind kBadUrl, a refused hop kRedirectRefused).
Result<Hop> NextHop(const Hop& hop, const Response& reply);

/// The error of a reply chain that is still redirecting after `max`
/// redirects were followed: "stopped after <max> redirects".
Error TooManyRedirects(int max);

}  // namespace corvane::net
