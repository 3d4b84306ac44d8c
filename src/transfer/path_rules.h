// Host path rules: how a local path splits into elements, how it is cleaned,
// and how one path is made relative to another. Two rule sets exist because
// the program ships for Windows and builds on POSIX hosts as well:
//   - Windows rules: `\` and `/` both separate; a drive ("C:"), a network
//     share ("\\server\share") or a device-path volume ("\\?\C:",
//     "\\.\C:", "\\?\UNC\server\share") prefix belongs to the first
//     element; cleaned paths are written with `\`; names compare without
//     regard to case.
//   - POSIX rules: only `/` separates (`\` is an ordinary name character);
//     names compare exactly.
// Everything here is a pure string function; nothing touches the disk.
//
// Thread-safety: the rule objects are immutable and may be shared freely.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::transfer {

class PathRules {
 public:
  virtual ~PathRules() = default;

  /// The separator that cleaned paths are written with.
  virtual char Separator() const = 0;
  virtual bool IsSeparator(char c) const = 0;
  /// Length of the leading volume name (drive or share); 0 when none.
  virtual size_t VolumeNameLength(std::string_view path) const = 0;
  /// Whether two path elements name the same thing.
  virtual bool SameName(std::string_view a, std::string_view b) const = 0;

  /// Every separator replaced by `/`.
  std::string ToSlash(std::string_view path) const;
  /// The shortest equivalent path by lexical processing: repeated
  /// separators collapsed, `.` elements dropped, an element followed by
  /// `..` removed with it, `..` at the root of a rooted path dropped.
  /// Written with Separator(); "." for an empty result.
  std::string Clean(std::string_view path) const;
  /// Everything but the last element, cleaned. A trailing separator makes
  /// the whole path the directory: Dir("a/b/") is "a/b" (cleaned).
  std::string Dir(std::string_view path) const;
  /// The last element, trailing separators ignored; "." for "", and a lone
  /// separator for a path of separators only.
  std::string Base(std::string_view path) const;
  /// `a` and `b` joined by one separator and cleaned; an empty side is
  /// left out (both empty gives ""). Under Windows rules a bare drive `a`
  /// ("C:") is joined without one, onto that drive's current directory:
  /// ("C:", "x") gives "C:x", and so does ("C:", "\x").
  std::string Join(std::string_view a, std::string_view b) const;
  /// `target` as a path relative to `base` (both cleaned first), or nullopt
  /// when there is none (different volumes, one rooted and one not, or a
  /// base that climbs with `..` where the target does not).
  std::optional<std::string> Rel(std::string_view base, std::string_view target) const;

 private:
  // Whether `rest` (a path after its volume) is as Clean writes it.
  bool IsClean(std::string_view rest) const;
};

/// The Windows rule set.
const PathRules& WindowsPathRules();
/// The POSIX rule set.
const PathRules& PosixPathRules();
/// The rule set of the host the program runs on.
const PathRules& HostPathRules();

}  // namespace corvane::transfer
