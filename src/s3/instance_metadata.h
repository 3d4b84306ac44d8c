// Instance-metadata credentials: the role credentials of the compute
// instance, from its metadata service (http://169.254.169.254, or
// AWS_EC2_METADATA_SERVICE_ENDPOINT). Three requests: a session token
// (IMDSv2: PUT /latest/api/token), the instance's role name (the first line
// of GET /latest/meta-data/iam/security-credentials/), then that role's
// credentials document (credentials_json.h, session token under "Token"),
// both GETs carrying the token. A service that hands out no token (IMDSv1)
// is asked without one.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/client.h"
#include "s3/credentials.h"

namespace corvane::s3 {

/// The instance role's credentials, source "EC2RoleProvider", from the
/// service at `endpoint` ("" for the standard address; a final "/" is
/// ignored). Failures carry the code "EC2RoleRequestError" (no answer at
/// all, a role list that fails or is empty, a role document that fails or is
/// no credentials document, a reply over kMaxCredentialsReply), except a
/// cancellation during the token request, which is ContextCanceled() itself;
/// callers tell a cancellation by their context.
Result<Credentials> InstanceMetadataCredentials(const Context& ctx, const net::Client& http,
                                                std::string endpoint);

}  // namespace corvane::s3
