// Thread-safety: see replace_target.h.
#include "platform/replace_target.h"

#include <memory>

#include "base/go_quote.h"
#include "platform/fs.h"

namespace corvane::platform {

// Decides from an already looked-up directory entry whether a rename may go ahead, and builds
// refusals that carry one of two shared error values as cause, each constructed on first use.
const Error& ErrShortNameOfAnotherFile() {
  static const Error err = Error::New("that name is the short name of another file");
  return err;
}

const Error& ErrReadOnlyFile() {
  static const Error err = Error::New("the file is read-only");
  return err;
}

Error RefuseReplacement(const std::string& to, const std::optional<FoundEntry>& found,
                        const std::string& from_shown, const std::string& to_shown) {
  if (!found || found->directory) return Error();
  const std::string head = "rename " + from_shown + " " + to_shown + ": ";
  // Tested before the read-only flag, so a read-only file reached by its short name is reported as
  // another file. A target "report.txt" that finds "Report.txt" passes here.
  if (!SameNameIgnoringCase(found->name, to)) {
    return Error::WithCause(
        head + ErrShortNameOfAnotherFile().message() + ", " + GoQuote(found->name),
        ErrShortNameOfAnotherFile());
  }
  if (found->read_only) {
    return Error::WithCause(head + ErrReadOnlyFile().message(), ErrReadOnlyFile());
  }
  return Error();
}

}  // namespace corvane::platform
