// Keys that are simply given: the environment's (AWS_ACCESS_KEY_ID or
// AWS_ACCESS_KEY with AWS_SECRET_ACCESS_KEY or AWS_SECRET_KEY, and the
// optional AWS_SESSION_TOKEN, as LoadConfig read them) and a shared-file
// profile's aws_access_key_id / aws_secret_access_key / aws_session_token.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>

#include "s3/config.h"
#include "s3/credentials.h"

namespace corvane::s3 {

/// The environment's keys, source "EnvConfigCredentials"; nullopt unless
/// both the access key ID and the secret are set.
std::optional<Credentials> EnvironmentCredentials(const Config& cfg);

/// True when `profile` holds both aws_access_key_id and
/// aws_secret_access_key.
bool HasStaticKeys(const IniSection& profile);

/// The keys of `profile` (named `name`), source
/// "SharedConfigCredentials: <name>". Callers check HasStaticKeys first.
Credentials ProfileStaticCredentials(const IniSection& profile, const std::string& name);

}  // namespace corvane::s3
