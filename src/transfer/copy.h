// The copy operation: a local file or directory tree to a key prefix in the
// object store, or one object or every object under a key prefix into a
// local directory.
//
// A copy checks its arguments, expands the source into objects (a listing,
// a local walk or a single item), hands each object to one of up to 256
// transfer workers, writes a copy error line on standard error for every
// failure as it happens, and returns success or one error whose message
// lists the failures. Every thread it starts has ended, and every line it
// wrote has been written, when it returns.
//
// Concurrency: the entry producer (listing or walk) runs on a thread of its
// own and hands entries over one at a time; the main loop takes them in
// order and submits one transfer per entry to a pool of worker threads made
// on demand (at most 256, kept for the copy so their HTTP connections are
// reused); within a transfer the object-store client moves up to 5 parts or
// ranges at once; one collector thread gathers transfer failures; one writer
// thread writes the output lines from a queue of up to 10000.
//
// Thread-safety: Copy blocks its caller; run one copy at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/client.h"
#include "transfer/copy_collector.h"
#include "transfer/copy_output.h"
#include "transfer/copy_request.h"
#include "transfer/progress_display.h"

namespace corvane::transfer {

/// Objects transferred at once, at most.
inline constexpr size_t kTransferWorkers = 256;

/// Where a copy's output goes and how it ends the process; every member is
/// optional, the defaults being the process's own.
struct CopyHooks {
  /// Copy error lines (default: standard error).
  TextSink write_stderr;
  /// The open-file-limit warning (default: standard output).
  TextSink write_stdout;
  /// Ends the process (default: flush the standard streams and exit at once).
  ExitFn exit;
  /// The progress display for the show-progress choice (default: the live
  /// display on standard error when asked for, an inert one otherwise).
  std::function<std::unique_ptr<Progress>(bool show)> make_progress;
  /// Carries every object-store request (default: the program's client).
  const net::Client* http = nullptr;
};

/// Runs one copy. Fails with the first failed check (the endpoint in
/// S3_ENDPOINT_URL, the arguments, the local source's status, the source's
/// bucket client), or, when objects failed, with
/// "1 error occurred:\n\t* <message>\n\n" / "<n> errors occurred:\n\t* ...\n\n"
/// listing transfer failures (cancellations included) before failures met
/// while reading the source. Ends the process itself only when the system's
/// limit of open files is reached.
Error Copy(const Context& ctx, const CopyRequest& req, const CopyHooks& hooks = {});

}  // namespace corvane::transfer
