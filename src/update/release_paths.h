// Addresses on the release server: the channel's version file, a release's
// executable for this platform, and that executable's detached signature.
//
// Thread-safety: pure functions, except ResolveReleaseRoot, which reads the
// environment (safe once start-up has finished exporting variables).
#pragma once

#include <string>
#include <string_view>

namespace corvane::update {

/// The release server's root: the environment variable CORVANE_RELEASE_URL
/// when it is set and not empty (mirrors, tests), else `build_root`.
std::string ResolveReleaseRoot(std::string_view build_root);

/// The base address of every release path: `root` followed by "/corvane-cli".
std::string ReleaseBase(std::string_view root);

/// The version file to ask for: "/unstable" for the channel "unstable";
/// for any other channel "/latest" when the running version begins with "v"
/// and "/unstable" when it does not.
std::string ChannelPath(std::string_view channel, std::string_view running_version);

/// The executable of release `version` for the given platform names:
/// base + "/<v>/corvane-cli_<v>_<os>_<arch>/corvane-cli" + exe_suffix. The
/// version text goes in unchanged.
std::string ExecutableUrl(std::string_view base, std::string_view version, std::string_view os,
                          std::string_view arch, std::string_view exe_suffix);

/// The detached signature of the file at `url`: `url` + ".sig".
std::string SignatureUrl(std::string_view url);

}  // namespace corvane::update
