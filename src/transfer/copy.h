// The copy operation: a local file or directory tree to a key prefix in the
// object store, or one object or every object under a key prefix into a
// local directory.
//
// A copy checks its arguments, expands the source into objects (a listing,
// a local walk or a single item), transfers up to 256 objects at once,
// writes a copy error line on standard error for every failure as it
// happens, and returns success or one error whose message lists the
// failures. Every thread it starts has ended, and every line it wrote has
// been written, when it returns.
//
// Concurrency: one engine per copy (transfer/engine.h): one event loop that
// owns every socket, on which every object's transfer is a state machine
// (transfer/copy_run.h, download_transfer.h, upload_transfer.h, and the s3
// machines under them), and one work pool for what can block (files,
// digests, renames, the walk, a credential process). Within an object up to
// 5 parts or ranges move at once, and at most 256 pieces across objects.
// One writer thread writes the output lines from a queue of up to 10000.
//
// Thread-safety: Copy blocks its caller; run one copy at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "transfer/copy_collector.h"
#include "transfer/copy_output.h"
#include "transfer/copy_request.h"
#include "transfer/copy_run.h"
#include "transfer/engine.h"
#include "transfer/progress_display.h"

namespace corvane::transfer {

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
  /// Makes the asynchronous client that carries every object-store request,
  /// on the copy's loop (default: libcurl's).
  Engine::MakeHttp make_http;
  /// Threads of the copy's work pool (default: the processors the process
  /// may run on).
  int pool_threads = 0;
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
