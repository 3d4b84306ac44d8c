// Thread-safety: see credential_chain.h.
#include "s3/credential_chain.h"

#include <memory>

#include "base/strings.h"
#include "s3/container_credentials.h"
#include "s3/errors.h"
#include "s3/instance_metadata.h"
#include "s3/profile_credentials.h"
#include "s3/static_credentials.h"
#include "s3/sts_credentials.h"

namespace corvane::s3 {

namespace {

// Everything the chain needs, captured when the bucket client is opened.
struct ChainState {
  ProfileSources sources;  // the configuration, STS, container, metadata
  std::string web_token_file;
  std::string role_arn;
  std::string role_session_name;
  bool metadata_disabled = false;
};

// The container endpoint when one is named, else the instance metadata
// service.
Result<Credentials> RemoteCredentials(const Context& ctx, const ChainState& st) {
  const ProfileSources& src = st.sources;
  // A named container endpoint rules out the metadata service: if it fails, the other is not
  // tried.
  if (src.container.configured()) return ContainerCredentials(ctx, *src.http, src.container);
  if (st.metadata_disabled) return NewError("EC2RoleRequestError", "EC2 IMDS access disabled");
  return InstanceMetadataCredentials(ctx, *src.http, src.metadata_endpoint);
}

// Each configured source returns its result directly, failures included, so a broken web identity
// setup does not slip through to the profile's keys. Only the remote sources are tried without
// being configured.
Result<Credentials> Resolve(const Context& ctx, const ChainState& st) {
  const ProfileSources& src = st.sources;
  if (std::optional<Credentials> env = EnvironmentCredentials(src.config)) return *env;
  // Both values are required; with one alone the chain moves on to the profile. The session name
  // may be empty and is passed on as it is.
  if (!st.web_token_file.empty() && !st.role_arn.empty()) {
    return WebIdentityCredentials(ctx, *src.http, src.sts, st.web_token_file, st.role_arn,
                                  st.role_session_name);
  }
  if (ProfileConfigured(src.config.settings)) {
    return ProfileCredentials(ctx, src, src.config.profile);
  }
  Result<Credentials> remote = RemoteCredentials(ctx, st);
  if (remote.ok()) return remote;
  // Cancellation is singled out so that a stopped run is not reported as missing credentials. The
  // context is tested too, because a source may have wrapped the cancellation in its own error.
  // Other remote errors are replaced by the general one below.
  if (HasCode(remote.error(), "RequestCanceled") || ctx.cancelled()) return RequestCanceled();
  return NoCredentialProviders();
}

}  // namespace

CredentialProvider MakeCredentialChain(const ChainOptions& opts) {
  // Copies of the returned provider share this one state, which Resolve takes as const, so calls
  // from several threads only read it.
  auto st = std::make_shared<ChainState>();
  const EnvLookup& env = opts.env;
  ProfileSources& src = st->sources;
  src.config = opts.config;
  // The client is borrowed, not copied: one passed in opts.http must outlive the provider.
  src.http = opts.http ? opts.http : &net::DefaultClient();
  src.sts.endpoint_url = EnvValue(env, "AWS_ENDPOINT_URL_STS");
  src.sts.region = opts.region;
  src.sts.regional = opts.config.sts_regional;
  src.sts.ca_bundle = opts.config.ca_bundle;
  src.container.relative_uri = EnvValue(env, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
  src.container.full_uri = EnvValue(env, "AWS_CONTAINER_CREDENTIALS_FULL_URI");
  src.container.authorization = EnvValue(env, "AWS_CONTAINER_AUTHORIZATION_TOKEN");
  src.metadata_endpoint = EnvValue(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT");
  st->web_token_file = EnvValue(env, "AWS_WEB_IDENTITY_TOKEN_FILE");
  st->role_arn = EnvValue(env, "AWS_ROLE_ARN");
  st->role_session_name = EnvValue(env, "AWS_ROLE_SESSION_NAME");
  // Only "true", in any letter case, disables the service; "1" does not.
  st->metadata_disabled = AsciiLower(EnvValue(env, "AWS_EC2_METADATA_DISABLED")) == "true";
  return [st](const Context& ctx) { return Resolve(ctx, *st); };
}

}  // namespace corvane::s3
