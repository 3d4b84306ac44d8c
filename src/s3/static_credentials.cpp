// Thread-safety: see static_credentials.h.
#include "s3/static_credentials.h"

namespace corvane::s3 {

// An empty key ID alone stands for "no keys", which relies on the config never holding half a
// pair.
std::optional<Credentials> EnvironmentCredentials(const Config& cfg) {
  // LoadConfig keeps the environment's keys only when both are present.
  if (cfg.env_access_key_id.empty()) return std::nullopt;
  return Credentials{cfg.env_access_key_id, cfg.env_secret_access_key, cfg.env_session_token,
                     "EnvConfigCredentials", std::nullopt};
}

// The session token is not required, since long-term keys have none.
bool HasStaticKeys(const IniSection& profile) {
  return !Setting(profile, "aws_access_key_id").empty() &&
         !Setting(profile, "aws_secret_access_key").empty();
}

// Copies without checking: a profile lacking a key would yield credentials with an empty field,
// hence the need for HasStaticKeys beforehand.
Credentials ProfileStaticCredentials(const IniSection& profile, const std::string& name) {
  Credentials c;
  c.access_key_id = Setting(profile, "aws_access_key_id");
  c.secret_access_key = Setting(profile, "aws_secret_access_key");
  c.session_token = Setting(profile, "aws_session_token");
  c.source = "SharedConfigCredentials: " + name;
  return c;
}

}  // namespace corvane::s3
