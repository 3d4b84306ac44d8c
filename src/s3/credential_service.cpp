// Thread-safety: see credential_service.h.
#include "s3/credential_service.h"

#include <chrono>

#include "s3/credentials.h"

namespace corvane::s3 {

Result<ServiceReply> AskCredentialService(const Context& ctx, const net::Client& http,
                                          const std::string& method, const std::string& url,
                                          const net::Headers& headers) {
  // The container's address and authorization token (from the environment),
  // the metadata service's session token and role name (from its own
  // replies) go into the request line and its headers.
  if (HoldsControlCharacter(url)) {
    return Error::New("the address holds a control character (a line break, say); the request "
                      "is not sent");
  }
  for (const net::Header& h : headers) {
    if (HoldsControlCharacter(h.value)) {
      return Error::New("the value for the " + h.name +
                        " header holds a control character (a line break, say); the request "
                        "is not sent");
    }
  }
  net::Request req;
  req.method = method;
  req.url = url;
  req.headers = headers;
  // Link-local and loopback services: a proxy could only get in the way, and
  // off such a host the address does not answer at all, so give up soon.
  req.proxy_from_env = false;
  req.connect_timeout = std::chrono::milliseconds(1000);
  req.has_body = method == "PUT";
  net::Response resp;
  ServiceReply reply;
  Error err = net::Collect(http, ctx, req, &resp, &reply.body, kMaxCredentialsReply);
  if (err) return err;
  reply.status = resp.status;
  return reply;
}

}  // namespace corvane::s3
