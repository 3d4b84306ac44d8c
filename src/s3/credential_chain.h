// The credential sources, tried in this order: the environment's keys, web
// identity (AWS_WEB_IDENTITY_TOKEN_FILE with AWS_ROLE_ARN), the profile (an
// assumed role through its source profile, credential source or web
// identity token; a credential process; its own keys), and finally the
// container credentials endpoint or the instance metadata service. The first
// source that is configured answers; its failure is the failure. When none
// is configured and the remote sources have nothing, the result is
// NoCredentialProviders.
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
