// Thread-safety: see copy_plan.h.
#include "transfer/copy_plan.h"

#include <utility>

#include "transfer/local_fs.h"

namespace corvane::transfer {

namespace {

// Validates a copy request and turns its source into entries that Copy pulls one by one. Parsing,
// the direction rules and the opening of the client come first, so a listing or walk starts only
// once they have passed. A lone object or file needs no producer and is served as a single entry
// through the same Next.
ObjectEntry SingleEntry(const ObjectUrl& url, ObjectType type) {
  ObjectEntry e;
  e.url = url;
  e.type = type;
  return e;
}

}  // namespace

Result<CopyPlan> PlanCopy(const CopyRequest& req, const ClientOpener& open_client) {
  // Checks, in order; the first failure ends the copy.
  Result<ObjectUrl> parsed_src = ParseObjectUrl(req.source);
  if (!parsed_src.ok()) return parsed_src.error();
  Result<ObjectUrl> parsed_dst = ParseObjectUrl(req.destination);
  if (!parsed_dst.ok()) return parsed_dst.error();
  CopyPlan plan;
  plan.source = std::move(parsed_src).value();
  plan.destination = std::move(parsed_dst).value();
  const ObjectUrl& src = plan.source;
  if (IsBucket(src) || IsPrefix(src)) {
    return Error::New("source argument must contain wildcard character");
  }
  if (!IsRemote(src) && !IsRemote(plan.destination)) {
    return Error::New("local->local copy operations are not permitted");
  }
  if (IsRemote(src) && IsRemote(plan.destination)) {
    // Store-to-store copies are no part of this program's two directions.
    return Error::New("remote->remote copy operations are not supported");
  }
  plan.download = IsRemote(src);
  if (!plan.download && !HasWildcard(src)) {
    if (Result<ObjectEntry> st = LocalStatus(src); !st.ok()) return st.error();
  }

  if (plan.download) {
    auto c = open_client(src.bucket);
    if (!c.ok()) return c.error();
    plan.source_client = *c;
  }

  // Expansion.
  plan.batch = HasWildcard(src);
  if (HasWildcard(src)) {
    plan.expansion = plan.download ? Expansion::kListing : Expansion::kExpand;
  } else if (plan.download) {
    plan.single = SingleEntry(src, ObjectType::kFile);
  } else {
    Result<ObjectEntry> st = LocalStatus(src);
    if (!st.ok()) return st.error();
    if (st->type == ObjectType::kDirectory) {
      plan.batch = true;
      plan.expansion = Expansion::kWalk;
    } else {
      // The file as it was looked at: the object must be this version of it.
      plan.single = std::move(st).value();
    }
  }
  return plan;
}

}  // namespace corvane::transfer
