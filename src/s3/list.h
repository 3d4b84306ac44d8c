// Listing the keys under a prefix with ListObjectsV2, page by page.
//
// Thread-safety: ListObjects runs on the caller's thread and calls its
// callbacks there.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "s3/bucket_client.h"

namespace corvane::s3 {

/// The largest listing page held in memory: a page of 1,000 keys of the
/// longest kind stays well below it.
inline constexpr size_t kMaxListPage = size_t{32} << 20;

/// One listed key, or one common prefix (a directory) of a delimited listing.
struct ListedObject {
  std::string key;            // the key, or the common prefix
  bool is_prefix = false;     // a common prefix rather than a key
  std::string etag;           // without its '"' characters
  int64_t size = 0;           // 0 when the store gave none
  std::string storage_class;
  std::chrono::system_clock::time_point last_modified;
};

struct ListParams {
  std::string prefix;
  /// Sent only when not empty (a source without wildcards).
  std::string delimiter;
  /// Accepts or rejects a key or common prefix (the caller's wildcard
  /// matcher). Rejected keys are passed over.
  std::function<bool(const std::string& key)> accept;
  /// When true and no key was accepted, ListObjects ends with the error
  /// "no object found" (a source with a key part; false for a bare bucket).
  bool report_empty = true;
};

/// Emits each accepted entry in the store's order; returning false stops the
/// listing (ListObjects then returns ok). An accepted key whose last-modified
/// time is later than the listing start (the first page's Date header plus
/// one second, or the local clock when the reply has no readable Date) is
/// skipped without an entry but counts as found.
///
/// A page that says more keys follow (IsTruncated true) must give a
/// continuation token that no page of this listing gave before: a page
/// without one, or with one given already, ends the listing with an error
/// naming what the store sent (the page's own keys have been emitted; none
/// after it are claimed).
///
/// Returns the failure of a page request (after retries), that error, "no
/// object found" (see ListParams::report_empty), or ok.
Error ListObjects(const Context& ctx, const BucketClient& client, const ListParams& params,
                  const std::function<bool(const ListedObject&)>& emit);

}  // namespace corvane::s3
