// Credentials from a shared-configuration profile, by the first setting that
// applies: role_arn (an assumed role, its base credentials from
// web_identity_token_file, source_profile or credential_source), single
// sign-on (refused: not supported), credential_process, or the profile's own
// keys. A source profile is resolved the same way, and a chain of source
// profiles that comes back to one already seen is an error.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/client.h"
#include "s3/config.h"
#include "s3/container_credentials.h"
#include "s3/credentials.h"
#include "s3/sts_credentials.h"

namespace corvane::s3 {

/// What a profile's credentials may draw on: the profiles themselves (and
/// the environment's keys, for credential_source = Environment), STS, the
/// container endpoint (EcsContainer) and the instance metadata service
/// (Ec2InstanceMetadata).
struct ProfileSources {
  Config config;
  const net::Client* http = nullptr;
  StsOptions sts;
  ContainerEndpoint container;
  /// AWS_EC2_METADATA_SERVICE_ENDPOINT, "" for the standard address.
  std::string metadata_endpoint;
};

/// True when `profile` holds anything that gives credentials: both keys, a
/// role_arn, a credential_process or single sign-on settings.
bool ProfileConfigured(const IniSection& profile);

/// The credentials of profile `name`. Errors carry the codes
/// "SharedConfigProfileNotExistsError" (no such profile),
/// "SharedConfigAssumeRoleError" (a source that is missing, has no keys or
/// loops back), "EnvAccessKeyNotFound", "AssumeRoleTokenProviderNotSetError"
/// (mfa_serial), "SharedConfigErr" (single sign-on), "SharedCredsLoad"
/// (nothing usable), or those of the source that failed.
Result<Credentials> ProfileCredentials(const Context& ctx, const ProfileSources& sources,
                                       const std::string& name);

}  // namespace corvane::s3
