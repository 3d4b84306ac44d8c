// The configuration a bucket client is resolved from: the AWS environment
// variables and the shared config and credentials files.
//
// Thread-safety: pure functions of the environment lookup they are given.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/error.h"
#include "s3/ini.h"

namespace corvane::s3 {

/// Reads one environment variable; nullopt or "" both mean unset.
using EnvLookup = std::function<std::optional<std::string>(const std::string&)>;

/// The process environment.
EnvLookup ProcessEnv();

/// The value of `name`, "" when unset or empty.
std::string EnvValue(const EnvLookup& env, const std::string& name);

/// The shared configuration switch (AWS_SDK_LOAD_CONFIG): unset or empty
/// enables it; otherwise only a true value does.
bool SharedConfigEnabled(const EnvLookup& env);

struct Config {
  bool shared_config_enabled = true;
  std::string profile = "default";
  /// Settings of `profile`, the credentials file's replacing the config
  /// file's; empty when no file holds the profile.
  IniSection settings;
  /// Every profile of both files (settings merged the same way), for
  /// source_profile chains.
  std::map<std::string, IniSection> profiles;
  /// The region from the environment or the profile; "" when none is set.
  std::string region;
  /// Keys from the environment, set only when both are present.
  std::string env_access_key_id;
  std::string env_secret_access_key;
  std::string env_session_token;
  std::string ca_bundle;
  bool us_east_1_regional = false;
  /// STS in the caller's region rather than the global endpoint.
  bool sts_regional = false;
  std::string execution_env;
};

/// Resolves the configuration. Fails with "failed to load shared config, %v"
/// ("failed to load environment config, %v" with the shared configuration
/// off) for a malformed endpoint-mode variable, and with the load error of a
/// shared file that cannot be parsed. Unreadable files are skipped.
Result<Config> LoadConfig(const EnvLookup& env);

/// The settings of profile `name` in `cfg`, or nullptr.
const IniSection* FindProfile(const Config& cfg, const std::string& name);

/// The value of `key` in `section`, "" when absent.
std::string Setting(const IniSection& section, const std::string& key);

}  // namespace corvane::s3
