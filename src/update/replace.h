// Puts a new executable image in the place of the running program's file,
// keeping the previous image aside until the new one is in place.
//
// For an executable N the directory gains, for a moment, ".N.new" (the
// staging file) and ".N.old" (the previous image). The running process keeps
// running the old image; the next start runs the new one.
//
// Thread-safety: one replacement at a time per executable; the function has
// no state of its own.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "update/file_ops.h"

namespace corvane::update {

/// Detail of a replacement whose move back failed as well: the executable's
/// path is then empty and the previous image is still where it was moved
/// aside (".N.old", or ".N.old.<k>"). The error's own text is that of the
/// failed swap; this carries the failure of the move back.
struct RollbackError : ErrorDetail {
  Error rollback;
};

/// ".N.new" beside `target` (N is the target's file name).
std::string StagingPath(const std::string& target);
/// ".N.old" beside `target`.
std::string OldPath(const std::string& target);

/// `path` made canonical by lexical cleaning: repeated separators, "."
/// elements and resolvable ".." elements removed.
std::string CleanPath(const std::string& path);

/// Replaces the file at `target` with `image`:
///  1. removes a stale staging file, so the new one is created with fresh
///     permission bits, then writes `image` to it with mode 0755;
///  2. removes ".N.old" and every ".N.old.<k>" (k a decimal number) that
///     earlier updates left, where it is free;
///  3. renames the target aside: to ".N.old", or, while that is still held
///     (Windows: a copy of the program started before an earlier update
///     still runs from it, or another program holds it), to ".N.old.<k>"
///     for the first k that no held file has;
///  4. renames the staging file to the target; when that fails, renames
///     the moved image back, and returns this step's error either way (with
///     a RollbackError detail when the move back failed too);
///  5. removes the moved image, or hides it when it cannot be removed.
/// A directory in the place of ".N.new" or ".N.old" fails before step 3 with
/// "cannot replace the executable: <side path> is a directory; remove it and
/// run the update again". Failures before step 3 leave the target
/// untouched. No failure leaves the staging file behind (only a stale one
/// that cannot be removed stays). The steps run to their end once started;
/// callers check for cancellation before calling.
Error ReplaceExecutable(const std::string& target, std::string_view image, FileOps& fs);

}  // namespace corvane::update
