// The self-update: asks the release server which version is current on a
// channel, compares it with the running version, and, when it differs,
// downloads that release's executable, checks its signature (over the
// version asked for, this platform and the image's digest) against the
// release key built into the program, and puts it in the place of the
// running program's file.
//
// Everything the update touches outside itself (HTTP, standard output, the
// byte bar, the executable's path, the file system) comes in through
// UpdateDeps, so tests run it against fakes and a temporary directory.
//
// Thread-safety: an Update runs on one thread; its dependencies are used
// only from that thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "update/file_ops.h"
#include "update/release_get.h"

namespace corvane::update {

/// The sentinel version text of a release check whose reply was not usable.
inline constexpr std::string_view kMissing = "MISSING";

struct UpdateDeps {
  /// The HTTP client; must be set.
  const net::Client* http = nullptr;
  /// Writes a message to standard output as it is.
  std::function<void(std::string_view)> print;
  /// Starts the byte bar of a download of `total` bytes (-1: unknown) and
  /// gives the function that advances it by n bytes.
  std::function<std::function<void(int64_t)>(int64_t total)> start_byte_bar;
  /// The running program's executable path as the OS reports it.
  std::function<Result<std::string>()> executable_path;
  FileOps* files = nullptr;
  /// The platform names of the release path ("linux", "amd64", "").
  std::string os;
  std::string arch;
  std::string exe_suffix;
};

/// The host's dependencies: the program's HTTP client, stdout, the terminal byte bar, the
/// platform's executable path and file system.
UpdateDeps HostDeps();

struct VersionCheck {
  bool up_to_date = false;
  std::string version;  // the version text, or kMissing
};

struct Update {
  std::string channel = "stable";
  bool check = false;  // report only, install nothing
  bool debug = false;  // unusable replies become errors
  /// The release server's root (see ResolveReleaseRoot) and the Base64 raw
  /// Ed25519 key that releases are signed with.
  std::string release_root;
  std::string release_pubkey;
  UpdateDeps deps;

  /// The whole command: the check, its report on stdout, and unless `check`
  /// is set the install of a different version. Requests give up when `ctx`
  /// is cancelled; once the executable's file is being replaced, the
  /// replacement runs to its end.
  Error Run(const Context& ctx, const std::string& running_version) const;

  /// Asks the channel's version file. A 200 reply gives its text without
  /// surrounding white space, up to date exactly when it equals
  /// `running_version` byte for byte. Any other status gives kMissing, or
  /// with `debug` the error "invalid status - <code> <status> [<bytes>]".
  /// A text with control characters (HasControlCharacters) is no usable
  /// answer either: kMissing, or with `debug` the error
  /// "invalid version text - <the text quoted>".
  Result<VersionCheck> checkVersion(const Context& ctx, const std::string& running_version) const;

 private:
  Error install(const Context& ctx, const std::string& version,
                const std::string& user_agent) const;
  Error verify(const Context& ctx, const std::string& exe_url, const std::string& version,
               std::string_view image, const std::string& user_agent) const;
};

}  // namespace corvane::update
