// Credentials from the Security Token Service: AssumeRoleWithWebIdentity
// (unsigned; the identity token read from a file the environment or the
// profile names) and AssumeRole (signed with the credentials of a profile's
// source). Each is one POST of a form-encoded query to the STS endpoint,
// answered by an XML document whose Credentials element holds the keys; the
// reply is held in memory up to kMaxCredentialsReply.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/client.h"
#include "s3/credentials.h"

namespace corvane::s3 {

/// Where STS is reached and how its requests are signed.
struct StsOptions {
  /// AWS_ENDPOINT_URL_STS; "" for the standard endpoint.
  std::string endpoint_url;
  /// The bucket client's region.
  std::string region;
  /// AWS_STS_REGIONAL_ENDPOINTS=regional: the region's own endpoint rather
  /// than the global one (China and GovCloud regions always use theirs).
  bool regional = false;
  /// AWS_CA_BUNDLE, "" for the system's authorities.
  std::string ca_bundle;
};

/// AssumeRoleWithWebIdentity for `role_arn` with the token in `token_file`
/// (line breaks at its end dropped) and `session_name`, or a generated
/// "corvane-<time>" when that is empty. Source "WebIdentityCredentials".
/// Fails with "WebIdentityErr: failed fetching WebIdentity token: " and the
/// file's error when it cannot be opened (one that opens but cannot be read
/// gives an empty token), and with "WebIdentityErr: failed to retrieve
/// credentials" wrapping the failure of the STS call (see
/// AssumeRoleCredentials).
Result<Credentials> WebIdentityCredentials(const Context& ctx, const net::Client& http,
                                           const StsOptions& sts, const std::string& token_file,
                                           const std::string& role_arn,
                                           const std::string& session_name);

/// What a profile says about the role it assumes; "" leaves a parameter out
/// (an empty session name is generated as above).
struct AssumeRoleRequest {
  std::string role_arn;
  std::string session_name;
  std::string external_id;
  std::string duration_seconds;
};

/// AssumeRole signed with `base`. Source "AssumeRoleProvider". Failures:
/// STS's error reply as its code and message with the status and request id
/// (the status as the code when the reply has none); "RequestError: send
/// request failed" with the transport error as cause; RequestCanceled() when
/// `ctx` is cancelled; "SerializationError" for a reply without keys or one
/// over kMaxCredentialsReply.
Result<Credentials> AssumeRoleCredentials(const Context& ctx, const net::Client& http,
                                          const StsOptions& sts, const Credentials& base,
                                          const AssumeRoleRequest& role);

}  // namespace corvane::s3
