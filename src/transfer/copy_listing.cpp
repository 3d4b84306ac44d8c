// Thread-safety: see copy_listing.h.
#include "transfer/copy_listing.h"

#include <utility>

#include "s3/list.h"
#include "transfer/object_entry.h"

namespace corvane::transfer {

// Turns a wildcard source into a stream of entries by listing keys under its prefix and sending on
// those that match. The work happens in the stream's producer, after this call may have returned,
// so the client pointer and the source are captured by value. A failed listing becomes an entry
// too, and the reader meets it in sequence with the objects.
std::unique_ptr<EntryStream> StartRemoteListing(const Context& ctx,
                                                std::shared_ptr<const s3::BucketClient> client,
                                                const ObjectUrl& source) {
  return std::make_unique<EntryStream>(
      ctx, [client = std::move(client), source](const Context& c, Channel<ObjectEntry>& out) {
        s3::ListParams params;
        params.prefix = source.prefix;
        params.delimiter = source.delimiter;
        params.accept = [&source](const std::string& key) { return MatchKey(source, key); };
        params.report_empty = !IsBucket(source);
        Error err = s3::ListObjects(c, *client, params, [&](const s3::ListedObject& obj) {
          std::optional<ObjectUrl> url = MatchedUrl(source, obj.key);
          if (!url) return true;
          ObjectEntry e;
          e.url = std::move(*url);
          // A key such as "a/b/" counts as a directory even when listed as an object, and Copy's
          // loop then skips it.
          e.type = obj.is_prefix || (!obj.key.empty() && obj.key.back() == '/')
                       ? ObjectType::kDirectory
                       : ObjectType::kFile;
          e.etag = obj.etag;
          e.size = obj.size;
          e.storage_class = obj.storage_class;
          e.mod_time = obj.last_modified;
          return out.Send(std::move(e), c.token());
        });
        if (err) out.Send(ErrorEntry(std::move(err)), c.token());
      });
}

}  // namespace corvane::transfer
