// Thread-safety: see instance_metadata.h.
#include "s3/instance_metadata.h"

#include "s3/credential_service.h"
#include "s3/credentials_json.h"
#include "s3/errors.h"

namespace corvane::s3 {

namespace {

constexpr const char* kImdsEndpoint = "http://169.254.169.254";

}  // namespace

Result<Credentials> InstanceMetadataCredentials(const Context& ctx, const net::Client& http,
                                                std::string endpoint) {
  std::string base = endpoint.empty() ? kImdsEndpoint : std::move(endpoint);
  while (!base.empty() && base.back() == '/') base.pop_back();

  // IMDSv2: a session token first; an older service without tokens is
  // still asked without one.
  net::Headers headers;
  Result<ServiceReply> token = AskCredentialService(
      ctx, http, "PUT", base + "/latest/api/token",
      {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}});
  if (token.ok()) {
    // An answer with a status other than 200 leaves `headers` empty, and both GETs below then go
    // out without a token.
    if (token->status == 200) headers.push_back({"X-aws-ec2-metadata-token", token->body});
  } else if (token.error().As<net::TransportError>()) {
    return NewError("EC2RoleRequestError", "no EC2 instance role found", token.error());
  } else if (token.error().As<net::BodyTooLarge>()) {
    return NewError("EC2RoleRequestError", "failed to get the metadata session token",
                    token.error());
  } else {
    // Errors of other kinds, a cancellation among them, go back unwrapped, so here the caller does
    // not get the "EC2RoleRequestError" code.
    return token.error();
  }

  const std::string dir = base + "/latest/meta-data/iam/security-credentials/";
  Result<ServiceReply> roles = AskCredentialService(ctx, http, "GET", dir, headers);
  if (!roles.ok() || roles->status != 200) {
    return NewError("EC2RoleRequestError", "no EC2 instance role found",
                    roles.ok() ? Error() : roles.error());
  }
  // Without a newline, find gives npos and substr keeps the whole body. "web\r\nother" is cut to
  // "web\r" here and to "web" by the loop below.
  std::string role = roles->body.substr(0, roles->body.find('\n'));
  while (!role.empty() && (role.back() == '\r' || role.back() == ' ')) role.pop_back();
  // An empty name would make the next GET ask for the role list again instead of a credentials
  // document.
  if (role.empty()) return NewError("EC2RoleRequestError", "empty EC2 Role list");

  Result<ServiceReply> doc = AskCredentialService(ctx, http, "GET", dir + role, headers);
  if (!doc.ok() || doc->status != 200) {
    // A reply with a wrong status has no error object of its own, so an empty Error stands in as
    // the cause.
    return NewError("EC2RoleRequestError",
                    "failed to get " + role + " EC2 instance role credentials",
                    doc.ok() ? Error() : doc.error());
  }
  Result<Credentials> c = ReadCredentialsJson(doc->body, "Token", "EC2RoleProvider");
  if (!c.ok()) {
    return NewError("EC2RoleRequestError",
                    "failed to decode " + role + " EC2 instance role credentials", c.error());
  }
  return c;
}

}  // namespace corvane::s3
