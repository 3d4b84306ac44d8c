// What every transfer of one copy shares (the copy's context, its client,
// the run-wide registries of files and directories, the progress display,
// the loop and offload the transfers run on), and the outcome of one
// transfer. A leaf of its own, so that the upload and download machines and
// the copy that runs them all take it without including each other.
//
// Thread-safety: the pointed-to registries are safe from any thread (the
// offload's jobs use them); the rest is used on the loop's thread.
#pragma once

#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/loop.h"
#include "base/offload.h"
#include "s3/bucket_client.h"
#include "s3/transfer_types.h"
#include "transfer/in_flight_files.h"
#include "transfer/made_directories.h"
#include "transfer/object_url.h"
#include "transfer/placed_files.h"
#include "transfer/progress_display.h"
#include "transfer/reservations.h"

namespace corvane::transfer {

struct TransferEnv {
  Context ctx;
  /// The loop the transfers run on, and where their blocking work goes.
  Loop* loop = nullptr;
  Offload* offload = nullptr;
  /// The bucket client of the store side: the source's for a download, the
  /// destination's for an upload; null when it could not be opened, and
  /// then every object fails with `client_error`.
  const s3::BucketClient* client = nullptr;
  Error client_error;
  /// The copy's destination, and whether objects are named by their
  /// relative names (a wildcard source, or a local directory).
  ObjectUrl dest;
  bool batch = false;
  /// Records the temporary download files while they exist (may be null).
  InFlightFiles* temp_files = nullptr;
  /// The files the copy's downloads have put in place (may be null).
  PlacedFiles* placed = nullptr;
  Progress* progress = nullptr;  // never null
  s3::TransferSettings settings;
  /// The room downloads set aside in their files, shared by the copy (may
  /// be null: nothing is reserved).
  Reservations* reservations = nullptr;
  /// The directories the copy's downloads have made or found (may be null:
  /// each download asks the file system).
  MadeDirectories* directories = nullptr;
  /// Writes a line of the copy's output on standard error, beside the copy
  /// error lines (may be null: dropped).
  std::function<void(std::string)> write_line;
};

/// The failure of one transfer and the command its copy error line names:
/// "cp <source> <destination>" for a failure of the object itself, or empty
/// when the line names the copy's own command (a download whose local
/// target could not be prepared).
struct TransferOutcome {
  Error error;
  std::string command;
};

/// Bodies up to this size travel whole in one buffer: a download's is kept
/// in memory and its file created, written and put in place in one job; an
/// upload's is read, hashed and sniffed in one job and sent with the
/// request's head. Larger ones stream through the offload.
inline constexpr int64_t kSmallBody = 64 << 10;

}  // namespace corvane::transfer
