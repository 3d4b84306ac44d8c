// Thread-safety: see content_range.h.
#include "s3/content_range.h"

#include <charconv>
#include <string>

namespace corvane::s3 {

int64_t ParseSize(std::string_view text) {
  // from_chars accepts a leading minus, so the first character must be checked for a digit.
  if (text.empty() || text.front() < '0' || text.front() > '9') return -1;
  int64_t value = -1;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test rejects trailing text such as "12x"; `ec` reports overflow.
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return -1;
  return value;
}

Result<ContentRange> ParseContentRange(std::string_view text) {
  auto bad = [&] {
    return Error::New("Content-Range \"" + std::string(text) + "\" is not a byte range");
  };
  constexpr std::string_view kUnit = "bytes ";
  if (text.substr(0, kUnit.size()) != kUnit) return bad();
  std::string_view rest = text.substr(kUnit.size());
  size_t dash = rest.find('-');
  size_t slash = rest.find('/');
  // Finding the dash before the slash keeps the length below from going negative. In "0-99/1000"
  // dash is 1 and slash is 4, so LAST has 4 - 1 - 1 = 2 characters.
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) {
    return bad();
  }
  ContentRange r;
  r.first = ParseSize(rest.substr(0, dash));
  r.last = ParseSize(rest.substr(dash + 1, slash - dash - 1));
  std::string_view total = rest.substr(slash + 1);
  if (r.first < 0 || r.last < 0 || r.first > r.last) return bad();
  if (total != "*") {
    r.total = ParseSize(total);
    // LAST is inclusive, so 999 is the highest allowed for a total of 1000.
    if (r.total < 0 || r.last >= r.total) return bad();
  }
  return r;
}

}  // namespace corvane::s3
