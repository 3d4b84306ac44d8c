// What the S3 client's unit tests share: the in-process HTTP client, a fixed
// environment and the store's error document.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_client.h"
#include "s3/config.h"

namespace corvane::s3::testing {

using net::testing::CannedReply;
using net::testing::FakeClient;
using net::testing::RecordedRequest;

/// An environment of fixed values (everything else unset).
inline EnvLookup FixedEnv(std::map<std::string, std::string> vars) {
  auto m = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
  return [m](const std::string& name) -> std::optional<std::string> {
    auto it = m->find(name);
    if (it == m->end()) return std::nullopt;
    return it->second;
  };
}

/// The base environment of these tests: keys, no home files, no metadata
/// service.
inline std::map<std::string, std::string> BaseEnv() {
  return {{"AWS_ACCESS_KEY_ID", "AKID"},
          {"AWS_SECRET_ACCESS_KEY", "SECRET"},
          {"HOME", "/nonexistent-home"},
          {"AWS_EC2_METADATA_DISABLED", "true"}};
}

inline std::string ErrorDoc(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" +
         message + "</Message><RequestId>RID</RequestId><HostId>HID</HostId></Error>";
}

}  // namespace corvane::s3::testing
