// Small ASCII string helpers shared by the protocol code (header names, INI
// files, proxy lists), where letter case and blanks follow ASCII rules only.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

/// `s` with ASCII letters in lower case; other bytes unchanged.
std::string AsciiLower(std::string_view s);

/// True when `a` and `b` are equal with ASCII letters compared without
/// regard to case.
bool AsciiEqualFold(std::string_view a, std::string_view b);

/// `s` without leading and trailing ASCII white space.
std::string_view TrimAsciiSpace(std::string_view s);

/// `s` with every run of blanks (spaces, tabs) folded into one space and no
/// blanks at either end.
std::string FoldBlanks(std::string_view s);

}  // namespace corvane
