// A copy's plan: its arguments checked in order, the bucket clients it
// needs opened, and how its source expands into the entries to transfer (a
// listing, a local walk or expansion, or one single entry), before anything
// is transferred.
//
// Thread-safety: PlanCopy runs on the copy's caller's thread, never on the
// loop (opening a client may wait there for its region's HEAD).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "s3/bucket_client.h"
#include "s3/client_cache.h"
#include "transfer/copy_request.h"
#include "transfer/object_url.h"
#include "transfer/object_entry.h"

namespace corvane::transfer {

/// How the source expands.
enum class Expansion {
  kSingle,   // the one entry `CopyPlan::single`
  kWalk,     // a local directory, walked
  kExpand,   // a local wildcard, expanded
  kListing,  // a remote wildcard, listed
};

struct CopyPlan {
  ObjectUrl source;
  ObjectUrl destination;
  bool download = false;
  /// Objects are named by their relative names (a wildcard source, or a
  /// local directory).
  bool batch = false;
  /// The source's bucket client (downloads only).
  std::shared_ptr<const s3::BucketClient> source_client;
  Expansion expansion = Expansion::kSingle;
  /// The entry of a single object or file (with its status: an upload
  /// compares the file against it).
  ObjectEntry single;
};

/// Checks the copy's arguments in order (source and destination parse, the
/// source is no bucket or prefix, not both sides local, not both remote, an
/// upload's source exists), opens the source's bucket client for a download,
/// and says how the source expands. The first failure is the result;
/// its copy error line names the copy's own command.
/// Gets the bucket client for a bucket (from the copy's cache).
using ClientOpener =
    std::function<Result<std::shared_ptr<const s3::BucketClient>>(const std::string& bucket)>;

Result<CopyPlan> PlanCopy(const CopyRequest& req, const ClientOpener& open_client);

}  // namespace corvane::transfer
