// Thread-safety: see release_paths.h.
#include "update/release_paths.h"

#include "platform/env.h"

namespace corvane::update {

std::string ResolveReleaseRoot(std::string_view build_root) {
  std::string env = platform::GetenvOr("CORVANE_RELEASE_URL");
  return env.empty() ? std::string(build_root) : env;
}

std::string ReleaseBase(std::string_view root) {
  return std::string(root) + "/corvane-cli";
}

std::string ChannelPath(std::string_view channel, std::string_view running_version) {
  if (channel == "unstable") return "/unstable";
  // Stable builds carry a "v" prefix; a build without it is itself a
  // pre-release and follows the unstable channel.
  return running_version.starts_with('v') ? "/latest" : "/unstable";
}

std::string ExecutableUrl(std::string_view base, std::string_view version, std::string_view os,
                          std::string_view arch, std::string_view exe_suffix) {
  std::string url(base);
  url.append("/").append(version);
  url.append("/corvane-cli_").append(version).append("_").append(os).append("_").append(arch);
  url.append("/corvane-cli").append(exe_suffix);
  return url;
}

std::string SignatureUrl(std::string_view url) { return std::string(url) + ".sig"; }

}  // namespace corvane::update
