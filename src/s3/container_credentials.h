// Container credentials: a GET on the endpoint that the container runtime
// names, AWS_CONTAINER_CREDENTIALS_RELATIVE_URI (a path on 169.254.170.2) or
// else AWS_CONTAINER_CREDENTIALS_FULL_URI (loopback hosts only), with
// AWS_CONTAINER_AUTHORIZATION_TOKEN as the Authorization header when set.
// The reply is a credentials document (credentials_json.h, session token
// under "Token").
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/client.h"
#include "s3/credentials.h"

namespace corvane::s3 {

/// The endpoint settings, as the environment gave them ("" when unset).
struct ContainerEndpoint {
  std::string relative_uri;
  std::string full_uri;
  std::string authorization;
  /// True when either address is set.
  bool configured() const { return !relative_uri.empty() || !full_uri.empty(); }
};

/// The endpoint's credentials, source "CredentialsEndpointProvider". Every
/// failure carries the code "CredentialsEndpointError": a full URI that is
/// not a loopback address, a failed request (or a reply over
/// kMaxCredentialsReply) as its cause, a status other than 200, a reply that
/// is no credentials document.
Result<Credentials> ContainerCredentials(const Context& ctx, const net::Client& http,
                                         const ContainerEndpoint& endpoint);

}  // namespace corvane::s3
