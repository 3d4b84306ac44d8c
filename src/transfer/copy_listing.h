// The object-store side of a copy's expansion: the listing of every object
// that a wildcard source matches, handed out one entry at a time.
//
// Thread-safety: the listing runs on the stream's own producer thread; the
// bucket client is shared read-only.
#pragma once

#include <memory>

#include "base/context.h"
#include "s3/bucket_client.h"
#include "transfer/entry_stream.h"
#include "transfer/object_url.h"

namespace corvane::transfer {

/// Lists the keys under the prefix of the remote wildcard `source` and
/// hands out an entry for each key its matcher accepts, in the store's
/// order, with its relative name. A failed page ends the stream with one
/// error entry; a listing that accepted nothing ends with "no object found".
/// Once `ctx` is cancelled nothing more is handed out.
std::unique_ptr<EntryStream> StartRemoteListing(const Context& ctx,
                                                std::shared_ptr<const s3::BucketClient> client,
                                                const ObjectUrl& source);

}  // namespace corvane::transfer
