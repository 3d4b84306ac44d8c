/*
 * Builds one Config from an environment lookup and up to two INI files. LoadConfig reads the
 * variables first, because they choose the profile and the file paths, and a bad mode value ends
 * the load before a file is opened. MergeFile then adds each file to a shared map of profiles,
 * where the later file wins key by key. The region comes last, since it may have to be taken from
 * the merged profile.
 */
#include "s3/config.h"

#include "base/terminal_text.h"
#include "base/text_file.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "s3/credentials.h"

namespace corvane::s3 {

namespace {

// Accepts exactly these spellings. Others, such as "yes" or "tRUE", give nullopt, which leaves the
// meaning of an unknown value to the caller.
std::optional<bool> ParseBool(const std::string& v) {
  if (v == "1" || v == "t" || v == "T" || v == "TRUE" || v == "true" || v == "True") return true;
  if (v == "0" || v == "f" || v == "F" || v == "FALSE" || v == "false" || v == "False") {
    return false;
  }
  return std::nullopt;
}

std::string LowerAscii(std::string s) {
  // The cast to unsigned char is needed: tolower is undefined for the negative values that bytes
  // above 127 can have as plain char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The second name is tried only when the first is unset or empty; an empty second name means there
// is no fallback.
std::string FirstSet(const EnvLookup& env, const std::string& a, const std::string& b) {
  std::string v = EnvValue(env, a);
  return v.empty() && !b.empty() ? EnvValue(env, b) : v;
}

// Reads one shared file into `profiles`. A file that cannot be read is
// skipped; one that cannot be parsed is an error. Files saved by Windows
// editors (a UTF-8 byte order mark, UTF-16) read like any other.
Error MergeFile(const std::string& path, std::map<std::string, IniSection>* profiles) {
  // Far above any real shared file; only keeps a device named by mistake
  // from filling memory.
  constexpr size_t kMaxFileBytes = 64 << 20;
  Result<std::string> bytes = platform::ReadFile(path, kMaxFileBytes);
  if (!bytes.ok()) return Error();
  const std::string load_error = "SharedConfigLoadError: failed to load config file, " +
                                 EscapeValue(path);
  Result<std::string> text = DecodeTextFile(*bytes);
  if (!text.ok()) {
    // One line: the file and its encoding say all there is to say.
    return Error::WithCode("SharedConfigLoadError", load_error + ": " + text.error().message(),
                           text.error());
  }
  Result<IniFile> ini = ParseIni(*text);
  if (!ini.ok()) {
    return Error::WithCode("SharedConfigLoadError",
                           load_error + "\ncaused by: " + ini.error().message(), ini.error());
  }
  // "name" and "profile name" both name the profile; the bare name wins
  // when a file has both.
  std::map<std::string, IniSection> file;
  // The lookup in the whole parsed file makes the result independent of section order. With both
  // [dev] and [profile dev] present, the settings of [profile dev] are dropped whole, not merged.
  for (auto& [name, section] : *ini) {
    if (name.rfind("profile ", 0) == 0) {
      std::string bare = name.substr(8);
      if (!ini->count(bare)) file[bare] = section;
    } else {
      file[name] = section;
    }
  }
  // Merging is by key, so keys that this file lacks keep their earlier values. If the config file
  // sets region and the credentials file sets only the access keys, the profile ends up with all
  // of them.
  for (auto& [name, section] : file) {
    IniSection& dst = (*profiles)[name];
    for (auto& [k, v] : section) dst[k] = v;
  }
  return Error();
}

}  // namespace

EnvLookup ProcessEnv() {
  return [](const std::string& name) { return platform::Getenv(name); };
}

std::string EnvValue(const EnvLookup& env, const std::string& name) {
  std::optional<std::string> v = env(name);
  return v ? *v : std::string();
}

bool SharedConfigEnabled(const EnvLookup& env) {
  std::string v = EnvValue(env, "AWS_SDK_LOAD_CONFIG");
  if (v.empty()) return true;
  // An unrecognised value counts as false here, so "yes" switches the shared configuration off
  // just as "0" does.
  return ParseBool(v).value_or(false);
}

Result<Config> LoadConfig(const EnvLookup& env) {
  Config cfg;
  cfg.shared_config_enabled = SharedConfigEnabled(env);
  const bool shared = cfg.shared_config_enabled;
  const char* load_prefix =
      shared ? "failed to load shared config" : "failed to load environment config";

  // Each key falls back on its own, so AWS_ACCESS_KEY_ID may be paired with AWS_SECRET_KEY.
  cfg.env_access_key_id = FirstSet(env, "AWS_ACCESS_KEY_ID", "AWS_ACCESS_KEY");
  cfg.env_secret_access_key = FirstSet(env, "AWS_SECRET_ACCESS_KEY", "AWS_SECRET_KEY");
  // Half a pair is cleared, so code that reads the Config sees both keys or neither. The session
  // token is read only with a full pair, as it is of no use without its keys.
  if (cfg.env_access_key_id.empty() || cfg.env_secret_access_key.empty()) {
    cfg.env_access_key_id.clear();
    cfg.env_secret_access_key.clear();
  } else {
    cfg.env_session_token = EnvValue(env, "AWS_SESSION_TOKEN");
  }
  cfg.ca_bundle = EnvValue(env, "AWS_CA_BUNDLE");
  cfg.execution_env = EnvValue(env, "AWS_EXECUTION_ENV");

  std::string s3_mode = EnvValue(env, "AWS_S3_US_EAST_1_REGIONAL_ENDPOINT");
  if (!s3_mode.empty()) {
    // The comparison ignores case, while the error message shows the value as it was given.
    std::string m = LowerAscii(s3_mode);
    if (m != "regional" && m != "legacy") {
      return Error::New(std::string(load_prefix) +
                        ", unable to resolve the value of S3UsEast1RegionalEndpoint for " +
                        s3_mode);
    }
    cfg.us_east_1_regional = m == "regional";
  }
  std::string sts_mode = EnvValue(env, "AWS_STS_REGIONAL_ENDPOINTS");
  if (!sts_mode.empty()) {
    std::string m = LowerAscii(sts_mode);
    if (m != "regional" && m != "legacy") {
      return Error::New(std::string(load_prefix) +
                        ", unable to resolve the value of STSRegionalEndpoint for " + sts_mode);
    }
    cfg.sts_regional = m == "regional";
  }
  // The mode is only checked here; it is not stored in the Config.
  std::string imds_mode = EnvValue(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT_MODE");
  if (!imds_mode.empty()) {
    std::string m = LowerAscii(imds_mode);
    if (m != "ipv4" && m != "ipv6") {
      return Error::New(std::string(load_prefix) +
                        ", unknown EC2 IMDS endpoint mode, must be either IPv6 or IPv4");
    }
  }

  // AWS_DEFAULT_PROFILE counts only with the shared configuration on; otherwise the empty name
  // turns the fallback off.
  std::string profile = FirstSet(env, "AWS_PROFILE", shared ? "AWS_DEFAULT_PROFILE" : "");
  if (!profile.empty()) cfg.profile = profile;

  std::string home = EnvValue(env, "USERPROFILE");
  if (home.empty()) home = EnvValue(env, "HOME");
  std::string creds_file = EnvValue(env, "AWS_SHARED_CREDENTIALS_FILE");
  if (creds_file.empty()) creds_file = home + "/.aws/credentials";
  std::string config_file = EnvValue(env, "AWS_CONFIG_FILE");
  if (config_file.empty()) config_file = home + "/.aws/config";

  // The order matters: the credentials file is merged second so that its values replace the config
  // file's. With the shared configuration off, the credentials file is still read.
  if (shared) {
    if (Error err = MergeFile(config_file, &cfg.profiles)) return err;
  }
  if (Error err = MergeFile(creds_file, &cfg.profiles)) return err;
  // A profile found in neither file is no error at this point; the settings just stay empty.
  if (const IniSection* s = FindProfile(cfg, cfg.profile)) cfg.settings = *s;

  // AWS_REGION comes first, then AWS_DEFAULT_REGION, then the profile's region. With the shared
  // configuration off only AWS_REGION counts, even if the credentials file sets a region.
  cfg.region = EnvValue(env, "AWS_REGION");
  if (cfg.region.empty() && shared) cfg.region = EnvValue(env, "AWS_DEFAULT_REGION");
  if (cfg.region.empty() && shared) cfg.region = Setting(cfg.settings, "region");
  // The region is part of every signature's Authorization header.
  if (HoldsControlCharacter(cfg.region)) {
    return Error::New(std::string(load_prefix) +
                      ", the region holds a control character (a line break, say)");
  }
  return cfg;
}

// The pointer leads into cfg.profiles, so it must not be used after that Config is gone or the
// entry is erased.
const IniSection* FindProfile(const Config& cfg, const std::string& name) {
  auto it = cfg.profiles.find(name);
  return it == cfg.profiles.end() ? nullptr : &it->second;
}

std::string Setting(const IniSection& section, const std::string& key) {
  auto it = section.find(key);
  return it == section.end() ? std::string() : it->second;
}

}  // namespace corvane::s3
