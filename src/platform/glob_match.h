// Shell pattern matching of one path element, for hosts whose system has no
// glob(3) of its own (the Windows Glob walks the directories itself and asks
// this for each name). Names and patterns are UTF-8: "?" and a class take one
// code point, and a byte that starts no sequence counts as one of its own.
// Depends on no host, so that its tests run on every build.
//
// Thread-safety: pure functions.
#pragma once

#include <string_view>

namespace corvane::platform::glob_match {

/// True when `s` holds a character that makes it a pattern: "*", "?" or "[".
bool HasMeta(std::string_view s);

/// Matches `name` (one path element) against `pat`: "*" any run, "?" one
/// code point, "[...]" a class ("!" or "^" first negates, "a-z" a range of
/// code points, a "]" first is a member). A "[" without its "]" stands for
/// itself. Letter case counts, as with glob(3) on POSIX.
bool MatchElement(std::string_view pat, std::string_view name);

}  // namespace corvane::platform::glob_match
