// Which programs hold a file open, as the Restart Manager of Windows tells
// it. Internal to platform/: only the *_windows.cpp files include it.
//
// Thread-safety: safe from any thread; the system library is loaded once.
#pragma once

#include <string>
#include <vector>

namespace corvane::platform::windows {

/// The names of the programs that have any of `paths` open, as the Restart
/// Manager reports them (its application names, "Microsoft Excel" rather
/// than EXCEL.EXE), each once, control characters replaced by "?". Empty
/// when nobody does, or when the system cannot tell: the Restart Manager's
/// library (rstrtmgr.dll) is loaded when first asked for, not imported, so
/// a system without it, or with one that knows nothing (Wine's), only
/// loses the names.
std::vector<std::string> ProgramsUsing(const std::vector<std::string>& paths);

}  // namespace corvane::platform::windows
