// The object-store place of a transfer command: the token's `remote_base`
// URL, joined with the working directory and the path the user named, and
// written back out as the URL text that the copy engine receives.
//
// Thread-safety: pure functions over values.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/slash_path.h"

namespace corvane::cmd {

/// A parsed `remote_base`. `path` is decoded; `raw_path` is the path exactly
/// as the text spelled it, used while no step has changed the path.
struct Place {
  std::string scheme;
  bool has_authority = false;
  std::string authority;  // for s3 URLs, the bucket
  std::string path;
  std::string raw_path;
  bool path_changed = false;
  bool has_query = false;
  std::string raw_query;
  bool has_fragment = false;
  std::string fragment;
};

/// Parses `text` by the generic URI syntax of RFC 3986 with the path
/// percent-decoded. Fails with "unsupported destination" on a malformed
/// escape, a control character or a malformed scheme.
Result<Place> ParsePlace(std::string_view text);

/// Sets the place's path to `path`, marking it changed.
void SetPath(Place* place, std::string path);

/// The URL text: scheme "://" authority, then the path percent-encoded
/// (letters, digits and -._~$&+,/:;=@ kept; every other byte as %XX), with a
/// "/" before a non-empty path that lacks one. An unchanged path is written as
/// the original text spelled it.
std::string PlaceText(const Place& place);

}  // namespace corvane::cmd
