// The credential sources, tried in this order: the environment's keys
// (static_credentials.h), web identity (AWS_WEB_IDENTITY_TOKEN_FILE with
// AWS_ROLE_ARN, sts_credentials.h), the profile (profile_credentials.h: an
// assumed role through its source profile, credential source or web
// identity token; a credential process; its own keys), and finally the
// container credentials endpoint (container_credentials.h) or else the
// instance metadata service (instance_metadata.h). The first source that is
// configured answers; its failure is the failure. When none is configured
// and the remote sources have nothing, the result is NoCredentialProviders
// (RequestCanceled when the run was cancelled meanwhile).
//
// Thread-safety: the returned provider captures copies of everything it
// needs and may be called from any thread.
#pragma once

#include <string>

#include "s3/config.h"
#include "s3/credentials.h"
#include "net/client.h"

namespace corvane::s3 {

struct ChainOptions {
  Config config;
  EnvLookup env;  // read once, when the provider is made
  const net::Client* http = nullptr;  // default: net::DefaultClient()
  /// The bucket client's region; chooses a regional STS endpoint when
  /// AWS_STS_REGIONAL_ENDPOINTS=regional.
  std::string region;
};

/// The provider for the chain described above.
CredentialProvider MakeCredentialChain(const ChainOptions& opts);

}  // namespace corvane::s3
