// ObjectUrl: one parsed copy argument, naming either a place in the object
// store (s3://bucket/key) or a place on the local file system, together with
// the wildcard matcher that selects keys, the relative names that name each
// copied item at its destination, and joins onto a destination.
//
// Wildcards: `*` matches any run of characters, `/` and line breaks
// included; `?` matches exactly one character (one UTF-8 code point, an
// invalid byte counting as one); every other character matches itself. There
// is no escape: a `*` or `?` in an argument is always a wildcard, except in
// the volume name of a local path (the "?" of "\\?\C:" under Windows
// rules), which the system never expands.
//
// Thread-safety: ObjectUrl is a plain value; the functions keep no state and
// write only the URL they are handed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "transfer/path_rules.h"

namespace corvane::transfer {

enum class UrlKind { kRemote, kLocal };

struct ObjectUrl {
  UrlKind kind = UrlKind::kLocal;
  // Remote only: never empty, never holds a wildcard.
  std::string bucket;
  // Remote: the key or key prefix after the bucket (may be empty).
  // Local: the path with the host's separators written as `/`; for a parsed
  // argument, cleaned first (CleanLocalPath).
  std::string path;
  // `path` up to its first wildcard character (all of it when it has none).
  std::string prefix;
  // `path` from its first wildcard character on (empty when it has none).
  // Together, prefix and filter are the whole-key matcher (MatchKey).
  std::string filter;
  // "/" when path has no wildcard, "" otherwise.
  std::string delimiter;
  // Set only on the URL of an item found by a match or a walk.
  std::string relative_name;
};

/// Parses a copy argument. Text with "://" must use the "s3" scheme and
/// name a bucket; anything else is a local path, cleaned (CleanLocalPath)
/// before it names anything, so that "src/sub/.." names what "src" names
/// and ".." names no object "../x". Fails with
/// "s3 url should start with \"s3://\"", "s3 url should have a bucket" or
/// "bucket name cannot contain wildcards".
Result<ObjectUrl> ParseObjectUrl(std::string_view text,
                                 const PathRules& rules = HostPathRules());

/// `path` cleaned lexically (PathRules::Clean: "." elements dropped, an
/// element and a ".." after it removed), keeping a trailing separator, which
/// tells a directory's contents from the directory: "a/./b/../" gives "a/"
/// (written with the rules' separator). The empty path stays empty.
std::string CleanLocalPath(std::string_view path, const PathRules& rules = HostPathRules());

/// A local URL for `path` as it is (a walked or matched path, clean
/// already): separators written as `/`, prefix and filter set. Never fails.
ObjectUrl LocalUrl(std::string_view path, const PathRules& rules = HostPathRules());

inline bool IsRemote(const ObjectUrl& u) { return u.kind == UrlKind::kRemote; }
/// Remote with an empty path.
inline bool IsBucket(const ObjectUrl& u) { return IsRemote(u) && u.path.empty(); }
/// Remote with a path ending in `/`.
inline bool IsPrefix(const ObjectUrl& u) {
  return IsRemote(u) && !u.path.empty() && u.path.back() == '/';
}
/// The path holds `*` or `?` where they act as wildcards (set by parsing:
/// the filter begins at the first of them).
inline bool HasWildcard(const ObjectUrl& u) { return !u.filter.empty(); }

/// The text form: "s3://bucket" plus "/path" when the path is not empty,
/// or the local path.
std::string ToString(const ObjectUrl& u);

/// True when the whole `key` is the prefix followed by text the filter
/// matches. Pure: writes nothing.
bool MatchKey(const ObjectUrl& pattern, std::string_view key);

/// The relative name of a key that `pattern` accepted: the key after the
/// last `/` of the prefix (the whole key when the prefix has none). Empty
/// when the pattern has no filter (then no relative name is set).
std::string MatchedRelativeName(const ObjectUrl& pattern, std::string_view key);

/// MatchKey, and on success (with a filter) sets `u.relative_name` for `key`.
bool Match(ObjectUrl& u, std::string_view key);

/// For a listing: when `source` accepts `key`, a copy of `source` with path
/// set to the key and the relative name set by the match; nullopt otherwise.
/// Rejected keys cost no allocation.
std::optional<ObjectUrl> MatchedUrl(const ObjectUrl& source, std::string_view key);

/// Sets the relative name of a local item found under `source`: the item's
/// path made relative to the parent directory of the source's text form
/// (cut before its first wildcard). A trailing separator makes the source
/// itself that directory, and so does a last element "." or ".." (such a
/// source has no name of its own). Left empty when no relative path exists.
void SetRelative(ObjectUrl& item, const ObjectUrl& source,
                 const PathRules& rules = HostPathRules());

/// The relative name when set, else the text form.
std::string RelativeName(const ObjectUrl& u);

/// Attached to every refused local join.
const Error& ErrNameLeavesDirectory();

/// A copy of `u` with `name` appended to its path (separators in `name`
/// written as `/` first). Remote: plain concatenation. Local: joined by one
/// `/` and cleaned. A local join whose name climbs above `u` with `..`
/// fails ("object name N would be written outside of D"), and so does one
/// whose name cleans to `u` itself (".", "x/..", "./", the empty name:
/// "object name N names the directory D itself"); both name the name and
/// the directory, quoted, and carry ErrNameLeavesDirectory(). Under Windows
/// rules a name is refused as well when it has a drive or share prefix, a
/// ":" in an element, an element that is a device name (CON, PRN, AUX, NUL,
/// COM1-COM9, LPT1-LPT9, COM and LPT with a superscript 1, 2 or 3, with or
/// without an extension), or an element ending in a dot or a blank; and a
/// name with a character that no Windows file name holds (< > " | ? * or a
/// control character) fails with "object name N cannot be used on Windows:
/// it holds C", without that cause.
Result<ObjectUrl> Join(const ObjectUrl& u, std::string_view name,
                       const PathRules& rules = HostPathRules());

/// The last element of the path (remote: by `/` alone; local: host rules).
std::string Base(const ObjectUrl& u, const PathRules& rules = HostPathRules());
/// The path without its last element; "." when there is none.
std::string Parent(const ObjectUrl& u, const PathRules& rules = HostPathRules());

}  // namespace corvane::transfer
