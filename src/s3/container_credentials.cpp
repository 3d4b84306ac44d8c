// Thread-safety: see container_credentials.h.
#include "s3/container_credentials.h"

#include "base/strings.h"
#include "s3/credential_service.h"
#include "s3/credentials_json.h"
#include "s3/endpoint.h"
#include "s3/errors.h"

namespace corvane::s3 {

namespace {

// The relative URI is appended with no separator, so it must bring its own leading slash.
constexpr const char* kContainerHost = "http://169.254.170.2";

bool IsLoopbackHost(const std::string& host) {
  // Lowering lets "LOCALHOST" match. The test looks at the text only; no name is resolved.
  const std::string h = AsciiLower(host);
  return h == "localhost" || h == "::1" || h.rfind("127.", 0) == 0;
}

}  // namespace

Result<Credentials> ContainerCredentials(const Context& ctx, const net::Client& http,
                                         const ContainerEndpoint& endpoint) {
  std::string url;
  // A relative URI wins when both are set, and the full one is then not even parsed.
  // RemoteCredentials checks configured() before calling.
  if (!endpoint.relative_uri.empty()) {
    url = kContainerHost + endpoint.relative_uri;
  } else {
    Result<ParsedUrl> u = ParseUrl(endpoint.full_uri);
    // Refusing here, before any request, keeps the authorization value from going to a host that
    // failed the test.
    if (!u.ok() || !IsLoopbackHost(u->host)) {
      return NewError("CredentialsEndpointError", "invalid endpoint host, " + endpoint.full_uri +
                                                      ", only loopback hosts are allowed.");
    }
    url = endpoint.full_uri;
  }
  net::Headers headers;
  if (!endpoint.authorization.empty()) headers.push_back({"Authorization", endpoint.authorization});
  Result<ServiceReply> reply = AskCredentialService(ctx, http, "GET", url, headers);
  // A cancelled request also arrives here and is wrapped as the cause, which is why Resolve checks
  // the context as well.
  if (!reply.ok()) {
    return NewError("CredentialsEndpointError", "failed to load credentials", reply.error());
  }
  // AskCredentialService returns any status as a success, so error replies have to be caught
  // before the body is parsed.
  if (reply->status != 200) {
    return NewError("CredentialsEndpointError",
                    "failed to load credentials, status " + std::to_string(reply->status));
  }
  Result<Credentials> c = ReadCredentialsJson(reply->body, "Token", "CredentialsEndpointProvider");
  if (!c.ok()) return NewError("CredentialsEndpointError", "failed to decode credentials", c.error());
  return c;
}

}  // namespace corvane::s3
