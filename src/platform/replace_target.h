// What a file renamed into place may replace. A download's final rename
// replaces whatever its name finds, and on Windows a name can find a file
// of another name: the 8.3 short name that NTFS (on the system drive by
// default) and FAT give a long name (REPORT~1.TXT for "Report final.txt";
// Wine makes REPO~HNN.TXT), so an object named like that would replace the
// user's file. A read-only file refuses the replacement with a bare "access
// denied". The Windows rename reads what the name finds (FindFirstFileW)
// and asks RefuseReplacement; the rule itself is host-neutral, so that it
// can be tried with the answers any file system gives.
//
// Thread-safety: pure functions.
#pragma once

#include <optional>
#include <string>

#include "base/error.h"

namespace corvane::platform {

/// The entry that a name finds in a directory, as the directory lists it.
struct FoundEntry {
  std::string name;  // its own long name, in the letter case it keeps
  bool read_only = false;
  bool directory = false;
};

/// Attached when the name of a rename's target is the short name of a file
/// with another name.
const Error& ErrShortNameOfAnotherFile();
/// Attached when a rename's target is a read-only file.
const Error& ErrReadOnlyFile();

/// Why `from_shown` must not be renamed onto the name `to` (one path
/// element, shown as `to_shown`) where `to` finds `found` (nothing: none),
/// or no error. An entry whose own name is not `to` with letter case aside
/// is another file reached by its short name: "rename A B: that name is the
/// short name of another file, "Report final.txt"". A read-only file:
/// "rename A B: the file is read-only". A directory is left to the rename,
/// which refuses it in its own words.
Error RefuseReplacement(const std::string& to, const std::optional<FoundEntry>& found,
                        const std::string& from_shown, const std::string& to_shown);

}  // namespace corvane::platform
