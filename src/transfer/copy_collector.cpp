// Thread-safety: see copy_collector.h.
#include "transfer/copy_collector.h"

#include <utility>

#include "base/terminal_text.h"
#include "platform/fs.h"
#include "transfer/copy_error_line.h"

namespace corvane::transfer {

CopyErrorCollector::CopyErrorCollector(std::string command, CopyOutput* output,
                                       TextSink write_stdout, ExitFn exit)
    : command_(std::move(command)),
      output_(output),
      write_stdout_(std::move(write_stdout)),
      exit_(std::move(exit)) {}

std::vector<Error> CopyErrorCollector::Close() { return errors_; }

void CopyErrorCollector::Report(TransferOutcome failure) {
  if (exited_) return;
  const std::string& message = failure.error.message();
  // Only the process's own limit: a store's message that merely quotes the
  // words is an ordinary failure of its object.
  if (failure.error.Is(platform::ErrTooManyOpenFiles())) {
    write_stdout_(
        "WARNING: zunto is hitting the max open file limit allowed by your OS. Either\n"
        "increase the open file limit or try to decrease the number of workers with\n"
        "'-numworkers' parameter.\n");
    write_stdout_("ERROR " + EscapeControls(message) + "\n");
    exited_ = true;
    exit_(1);
    return;
  }
  if (!IsCancellation(failure.error)) {
    output_->Write(
        CopyErrorLine(failure.command.empty() ? command_ : failure.command, message));
  }
  errors_.push_back(failure.error);
}

}  // namespace corvane::transfer
