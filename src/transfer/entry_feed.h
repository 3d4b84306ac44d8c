// Where a copy's entries come from, a batch at a time, on the copy's loop:
// the one entry of a single object or file, the local walk or expansion
// (their batches read by jobs on the offload, no thread of their own), or
// the listing (its pages as a state machine, s3::Listing). The copy asks
// for the next batch only when it has room for it, so a source of a
// million entries holds a batch or two in memory, never all of them.
//
// A failure of the source (a walk that could not go on, a listing page
// refused, or cancelled) is an entry of its own with its error, in producer
// order, after the entries before it; a walk that is cancelled just ends.
//
// Owner: the copy's run, which keeps it until OnFeedEnded.
// Thread-safety: the loop's thread; a local source's Next runs in the
// offload's jobs, one at a time.
#pragma once

#include <memory>
#include <vector>

#include "base/context.h"
#include "base/offload.h"
#include "s3/bucket_client.h"
#include "s3/list.h"
#include "transfer/local_walk.h"
#include "transfer/object_entry.h"
#include "transfer/object_url.h"

namespace corvane::transfer {

class EntryFeed {
 public:
  class Sink {
   public:
    /// The next entries in producer order (the sink may take them). The
    /// feed holds still until More().
    virtual void OnEntries(std::vector<ObjectEntry>* batch) = 0;
    /// No more entries come (also from inside More). Never inside Start.
    virtual void OnFeedEnded() = 0;

   protected:
    ~Sink() = default;
  };

  virtual ~EntryFeed() = default;
  /// Starts producing for `sink`.
  virtual void Start(Sink* sink) = 0;
  /// After OnEntries: the next batch (or the end); with `go` false the feed
  /// ends without more.
  virtual void More(bool go = true) = 0;
  /// True when cancellation can cut the source short (a walk, an
  /// expansion, a listing), as opposed to a single entry.
  virtual bool streamed() const = 0;
};

/// The one entry of a single object or file.
std::unique_ptr<EntryFeed> SingleEntryFeed(ObjectEntry entry, Loop* loop);

/// A local walk or expansion, a batch per job on `offload`.
std::unique_ptr<EntryFeed> LocalFeed(std::unique_ptr<LocalSource> source, Offload* offload);

/// The listing of every object that the remote wildcard `source` matches,
/// each with its relative name, in the store's order; a listing that
/// accepted nothing ends with "no object found" (a source with a key part).
std::unique_ptr<EntryFeed> ListingFeed(const Context& ctx, const s3::BucketClient* client,
                                       const ObjectUrl& source);

}  // namespace corvane::transfer
