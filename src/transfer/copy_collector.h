// The copy's error collector: one thread that takes the failure of every
// transfer as it happens, writes its copy error line (never for a
// cancellation) and keeps the failures, cancellations included, in the order
// they arrive.
//
// A failure that says "too many open files" ends the process instead: the
// warning and the failure go to standard output and the exit hook runs with
// status 1 at once, leaving the copy unfinished. Going on would only turn
// every further object into the same failure.
//
// Thread-safety: Report may be called from any number of transfer workers;
// Close is called once, by the copy's main thread, after the last Report.
#pragma once

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/channel.h"
#include "base/error.h"
#include "transfer/copy_output.h"
#include "transfer/transfer_steps.h"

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
  ~CopyErrorCollector();
  CopyErrorCollector(const CopyErrorCollector&) = delete;
  CopyErrorCollector& operator=(const CopyErrorCollector&) = delete;

  /// Hands one failure over; returns once the collector has taken it.
  void Report(TransferOutcome failure);

  /// Waits until every reported failure has been handled and ends the
  /// collector thread; returns the failures in arrival order. Idempotent.
  std::vector<Error> Close();

 private:
  void Handle(const TransferOutcome& failure);

  const std::string command_;
  CopyOutput* output_;
  TextSink write_stdout_;
  ExitFn exit_;
  Channel<TransferOutcome> inbox_;  // unbuffered
  std::vector<Error> errors_;       // touched by the collector thread only
  bool exited_ = false;             // the exit hook has run (only tests return)
  std::thread thread_;
};

}  // namespace corvane::transfer
