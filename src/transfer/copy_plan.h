// A copy's plan: its arguments checked in order, and its source expanded
// into the entries to transfer (a listing, a local walk or expansion, or one
// single entry), before anything is transferred.
//
// Thread-safety: PlanCopy runs on the copy's main thread; the entry source it
// gives is read there too (a listing or walk runs on a producer thread of its
// own behind it).
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "s3/bucket_client.h"
#include "transfer/copy_request.h"
#include "transfer/entry_stream.h"
#include "transfer/object_url.h"
#include "transfer/transfer_steps.h"

namespace corvane::transfer {

/// Hands out the copy's entries in producer order: from a producer thread
/// (listing, walk, expansion) or, for a single object, the one entry.
class EntrySource {
 public:
  explicit EntrySource(std::unique_ptr<EntryStream> stream) : stream_(std::move(stream)) {}
  explicit EntrySource(ObjectEntry single) : single_(std::move(single)) {}

  std::optional<ObjectEntry> Next();

  /// True when the entries come from a producer that cancellation can stop.
  bool streamed() const { return stream_ != nullptr; }

 private:
  std::unique_ptr<EntryStream> stream_;
  std::optional<ObjectEntry> single_;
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
  std::optional<EntrySource> entries;
};

/// Checks the copy's arguments in order (source and destination parse, the
/// source is no bucket or prefix, not both sides local, not both remote, an
/// upload's source exists), opens the source's bucket client for a download,
/// and starts the expansion of the source. The first failure is the result;
/// its copy error line names the copy's own command.
Result<CopyPlan> PlanCopy(const Context& ctx, const CopyRequest& req,
                          const ClientOpener& open_client);

}  // namespace corvane::transfer
