// The AWS shared configuration file format: INI sections of "key = value"
// lines, '#' and ';' comment lines, and indented continuation lines that
// hold nested settings (kept as the raw text of the key's value).
//
// Thread-safety: pure functions.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::s3 {

using IniSection = std::map<std::string, std::string>;
/// Sections by name exactly as written between the brackets (blanks trimmed,
/// runs of inner blanks folded into one).
using IniFile = std::map<std::string, IniSection>;

/// Parses `text`. Fails on a line that is neither a section, a setting, a
/// continuation nor a comment, and on a setting before the first section.
Result<IniFile> ParseIni(std::string_view text);

}  // namespace corvane::s3
