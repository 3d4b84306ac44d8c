// Thread-safety: see profile_credentials.h.
#include "s3/profile_credentials.h"

#include <set>

#include "s3/credential_process.h"
#include "s3/errors.h"
#include "s3/instance_metadata.h"
#include "s3/static_credentials.h"

namespace corvane::s3 {

namespace {

// Turns a named profile of the shared config into credentials, following a role's source profiles
// as far as they lead. FromProfile picks the kind of credentials; for a role it calls AssumeRole,
// which asks RoleBase for the credentials to assume it with, and RoleBase may call FromProfile
// again for another profile. The innermost profile is therefore resolved first, and each role is
// assumed on the way back out. One `visited` set, made per ProfileCredentials call, is shared by
// the whole recursion and ends loops.
bool UsesSingleSignOn(const IniSection& p) {
  return !Setting(p, "sso_start_url").empty() || !Setting(p, "sso_session").empty() ||
         !Setting(p, "sso_account_id").empty();
}

Result<Credentials> FromProfile(const Context& ctx, const ProfileSources& src,
                                const std::string& name, std::set<std::string>* visited);

// The credentials a role is assumed with.
Result<Credentials> RoleBase(const Context& ctx, const ProfileSources& src, const IniSection& p,
                             const std::string& name, std::set<std::string>* visited) {
  const std::string role_arn = Setting(p, "role_arn");
  const std::string source_profile = Setting(p, "source_profile");
  const std::string credential_source = Setting(p, "credential_source");
  // A source profile takes precedence: when both settings are present, credential_source is not
  // looked at.
  if (!source_profile.empty()) {
    const IniSection* base = FindProfile(src.config, source_profile);
    if (!base) {
      return NewError("SharedConfigAssumeRoleError",
                      "failed to load assume role for " + role_arn + ", source profile " +
                          source_profile + " not found");
    }
    // A profile that names itself as its source uses its own keys.
    if (source_profile != name) return FromProfile(ctx, src, source_profile, visited);
    // Handled here without recursion, because `name` is already in `visited` and FromProfile would
    // report a loop. It would also see the role_arn again before it reached the keys.
    if (!HasStaticKeys(*base)) {
      return NewError("SharedConfigAssumeRoleError",
                      "failed to load assume role for " + role_arn + ", source profile " +
                          source_profile + " has no credentials");
    }
    return ProfileStaticCredentials(*base, source_profile);
  }
  if (credential_source == "Environment") {
    std::optional<Credentials> env = EnvironmentCredentials(src.config);
    if (!env) {
      return NewError("EnvAccessKeyNotFound", "failed to find credentials in the environment.");
    }
    return *env;
  }
  if (credential_source == "Ec2InstanceMetadata") {
    return InstanceMetadataCredentials(ctx, *src.http, src.metadata_endpoint);
  }
  if (credential_source == "EcsContainer") {
    return ContainerCredentials(ctx, *src.http, src.container);
  }
  // Reached when there is no source_profile and credential_source is empty or none of the three
  // exact, case-sensitive names above.
  return NewError("SharedConfigAssumeRoleError",
                  "failed to load assume role for " + role_arn +
                      ", source profile has no shared credentials");
}

Result<Credentials> AssumeRole(const Context& ctx, const ProfileSources& src, const IniSection& p,
                               const std::string& name, std::set<std::string>* visited) {
  AssumeRoleRequest role{Setting(p, "role_arn"), Setting(p, "role_session_name"),
                         Setting(p, "external_id"), Setting(p, "duration_seconds")};
  const std::string token_file = Setting(p, "web_identity_token_file");
  // The token stands in for base credentials, so this returns before RoleBase and the MFA check;
  // of the role's settings only the ARN and session name are passed on.
  if (!token_file.empty()) {
    return WebIdentityCredentials(ctx, *src.http, src.sts, token_file, role.role_arn,
                                  role.session_name);
  }
  Result<Credentials> base = RoleBase(ctx, src, p, name, visited);
  if (!base.ok()) return base.error();
  // Checked after the base is resolved, so a failure in the source chain is reported ahead of this
  // one.
  if (!Setting(p, "mfa_serial").empty()) {
    return NewError("AssumeRoleTokenProviderNotSetError",
                    "assume role with MFA enabled, but AssumeRoleTokenProvider session option not "
                    "set.");
  }
  return AssumeRoleCredentials(ctx, *src.http, src.sts, *base, role);
}

Result<Credentials> FromProfile(const Context& ctx, const ProfileSources& src,
                                const std::string& name, std::set<std::string>* visited) {
  const IniSection* p = FindProfile(src.config, name);
  if (!p) return NewError("SharedConfigProfileNotExistsError", "failed to get profile, " + name);
  // With a sourcing b and b sourcing a, the set holds a and b when a comes up again; the insert
  // fails and the error names a.
  if (!visited->insert(name).second) {
    return NewError("SharedConfigAssumeRoleError",
                    "source profile chain loops back to profile " + name);
  }
  // The order of these checks is the precedence: a role wins over single sign-on, then
  // credential_process, then static keys. A profile with both role_arn and keys is thus treated as
  // a role.
  if (!Setting(*p, "role_arn").empty()) return AssumeRole(ctx, src, *p, name, visited);
  if (UsesSingleSignOn(*p)) {
    return NewError("SharedConfigErr",
                    "profile \"" + name +
                        "\" uses single sign-on, which this program does not support; give the "
                        "keys in the environment or in the profile");
  }
  const std::string process = Setting(*p, "credential_process");
  if (!process.empty()) return ProcessCredentials(ctx, process);
  if (HasStaticKeys(*p)) return ProfileStaticCredentials(*p, name);
  return NewError("SharedCredsLoad", "failed to get profile, " + name);
}

}  // namespace

// Tests the same four kinds FromProfile chooses between, so true doesn't promise usable
// credentials: a single sign-on profile counts, yet FromProfile answers it with an error. A
// source_profile without role_arn doesn't count.
bool ProfileConfigured(const IniSection& profile) {
  return HasStaticKeys(profile) || !Setting(profile, "role_arn").empty() ||
         !Setting(profile, "credential_process").empty() || UsesSingleSignOn(profile);
}

Result<Credentials> ProfileCredentials(const Context& ctx, const ProfileSources& sources,
                                       const std::string& name) {
  std::set<std::string> visited;
  return FromProfile(ctx, sources, name, &visited);
}

}  // namespace corvane::s3
