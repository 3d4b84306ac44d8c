// The copy's error collector: it takes the failure of every transfer as it
// happens (on the copy's loop), writes its copy error line (never for a
// cancellation) and keeps the failures, cancellations included, in the order
// they arrive.
//
// A failure that says "too many open files" ends the process instead: the
// warning and the failure go to standard output and the exit hook runs with
// status 1 at once, leaving the copy unfinished. Going on would only turn
// every further object into the same failure.
//
// Thread-safety: Report and Close from one thread at a time (the copy's
// loop, then its caller once the loop has let go of it).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "transfer/copy_output.h"
#include "transfer/transfer_env.h"

namespace corvane::transfer {

/// Ends the process with the given status (injectable for tests).
using ExitFn = std::function<void(int status)>;

class CopyErrorCollector {
 public:
  /// `command` is the copy's command text, named by failures that carry no
  /// command of their own. Lines go to `output`; the open-file warning goes
  /// to `write_stdout`.
  CopyErrorCollector(std::string command, CopyOutput* output, TextSink write_stdout,
                     ExitFn exit);
  CopyErrorCollector(const CopyErrorCollector&) = delete;
  CopyErrorCollector& operator=(const CopyErrorCollector&) = delete;

  /// Takes one failure: its line written (or the process ended), the
  /// failure kept.
  void Report(TransferOutcome failure);

  /// The failures in arrival order.
  std::vector<Error> Close();

 private:
  const std::string command_;
  CopyOutput* output_;
  TextSink write_stdout_;
  ExitFn exit_;
  std::vector<Error> errors_;
  bool exited_ = false;  // the exit hook has run (only tests return)
};

}  // namespace corvane::transfer
