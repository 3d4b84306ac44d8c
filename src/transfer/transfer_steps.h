// What one transfer of a copy does: the upload of one local file to the
// object store (naming the object and choosing its content type), and the
// download of one object into a local file (naming the file and preparing
// its directories). The copy runs each on a transfer worker and gathers the
// outcome.
//
// Thread-safety: both operations may run on many workers at once; they
// share only what TransferEnv points to, which must be safe for that.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "s3/bucket_client.h"
#include "s3/transfer_types.h"
#include "transfer/in_flight_files.h"
#include "transfer/made_directories.h"
#include "transfer/object_entry.h"
#include "transfer/object_url.h"
#include "transfer/placed_files.h"
#include "transfer/progress_display.h"
#include "transfer/reservations.h"

namespace corvane::transfer {

/// Gets the bucket client for a bucket (from the copy's cache).
using ClientOpener =
    std::function<Result<std::shared_ptr<const s3::BucketClient>>(const std::string& bucket)>;

/// What every transfer of one copy shares.
struct TransferEnv {
  Context ctx;
  /// Records the temporary download files while they exist (may be null).
  InFlightFiles* temp_files = nullptr;
  /// The files the copy's downloads have put in place (may be null).
  PlacedFiles* placed = nullptr;
  ClientOpener open_client;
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

/// Uploads the local file of `entry` under the prefix `dest`: the object is
/// named by the entry's relative name in a batch copy, by the file's last
/// path element otherwise. Sends the content type chosen for the file,
/// replaces an existing object of that name, and counts the bytes sent and
/// the finished object on the progress display. A file whose size,
/// modification time or change time differs, once its last byte has been
/// read, from what they were when it was opened fails with "the file
/// changed while it was uploaded" and becomes no object. When the store may
/// keep an incomplete upload of the object that the program could not
/// tell from another client's, one line says so:
///   WARNING "cp <source> <destination>": the store may keep an incomplete upload of <key>: ...
TransferOutcome UploadEntry(const TransferEnv& env, const ObjectEntry& entry,
                            const ObjectUrl& dest, bool batch);

/// Downloads the object of `entry` into the directory `dest`: the file is
/// named by the entry's relative name in a batch copy (its directories made
/// first), by the key's last element otherwise, and reached from `dest`
/// through held directories (MadeDirectories::Reach). The bytes go to a
/// temporary file beside the target, which replaces the target only once
/// the whole object has arrived and is deleted when the download or the
/// rename fails. Before the
/// rename the file is cut to the size the download verified and its size
/// checked, so a final file is never longer or shorter than the object.
/// Counts the bytes written and the finished object.
TransferOutcome DownloadEntry(const TransferEnv& env, const ObjectEntry& entry,
                              const ObjectUrl& dest, bool batch);

}  // namespace corvane::transfer
