// What one copy is asked to do: its source, its destination and whether the
// progress display is drawn. A leaf of its own, so that the copy's plan
// (copy_plan.h) and the copy itself (copy.h) both take it without either
// including the other.
//
// Thread-safety: a plain value.
#pragma once

#include <string>

namespace corvane::transfer {

struct CopyRequest {
  /// A local path, or an object-store URL (one key, or a pattern such as
  /// "s3://bucket/prefix/*").
  std::string source;
  /// An object-store prefix ("s3://bucket/prefix/") or a local directory.
  std::string destination;
  /// Draw the progress display on standard error.
  bool show_progress = true;
};

}  // namespace corvane::transfer
