// The Content-Range header of a ranged reply ("bytes 0-99/1000", or with
// "*" for a size the store does not tell), read strictly: a download writes
// at the offsets it names, so a malformed or absurd value must fail rather
// than place bytes.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"

namespace corvane::s3 {

struct ContentRange {
  int64_t first = 0;
  int64_t last = 0;
  int64_t total = -1;  // -1 when the store wrote "*"
};

/// Reads "bytes FIRST-LAST/TOTAL": decimal numbers that fit in 63 bits,
/// FIRST <= LAST, and LAST < TOTAL when TOTAL is given; TOTAL may be "*".
/// Anything else fails with a message naming the header's text.
Result<ContentRange> ParseContentRange(std::string_view text);

/// Reads a decimal size that fits in 63 bits (no sign, no blanks); -1 for
/// anything else.
int64_t ParseSize(std::string_view text);

}  // namespace corvane::s3
