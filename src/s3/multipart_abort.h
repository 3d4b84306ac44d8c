// Closing a multipart upload at the store (AbortMultipartUpload), and the
// grace after an interrupt that the requests which open and close an upload
// share. The multipart steps and the search for uploads whose opening reply
// was lost both close uploads; this leaf serves them both, so neither
// depends on the other.
//
// An upload left open keeps its parts stored (and billed) at the store, so
// the requests that open and close one may outlive an interrupt for the
// grace below; a second interrupt ends them at once.
//
// Thread-safety: plain functions.
#pragma once

#include <chrono>
#include <string>

#include "base/context.h"
#include "s3/bucket_client.h"

namespace corvane::s3 {

/// How long opening or aborting an upload may go on after an interrupt.
inline constexpr std::chrono::seconds kMultipartGrace{10};

/// The request that aborts upload `upload_id` of `key` (AbortMultipartUpload),
/// for an S3Call run under GraceFor(ctx). Its own failure is ignored: the
/// upload's error is what the user needs.
void AbortRequest(const std::string& key, const std::string& upload_id, S3Request* req);

/// The context of a request that opens or closes an upload: `ctx` given
/// the grace above.
inline Context GraceFor(const Context& ctx) { return ctx.WithGrace(kMultipartGrace); }

}  // namespace corvane::s3
