// Fuzzes copy-argument parsing and the wildcard matcher: an argument, a key
// and a name, separated by NUL bytes, under Windows or POSIX path rules (the
// first byte picks). The argument is parsed, the key matched against it, and
// the name joined onto it, as the copy operation does for every listed or
// walked item.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/object_url.h"
#include "transfer/path_rules.h"

namespace {

// The next NUL-separated part of `rest`, which is advanced past it.
std::string_view NextPart(std::string_view* rest) {
  size_t end = rest->find('\0');
  std::string_view part = rest->substr(0, end);
  *rest = end == std::string_view::npos ? std::string_view() : rest->substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane::transfer;
  if (size == 0) return 0;
  const PathRules& rules = (data[0] & 1) ? WindowsPathRules() : PosixPathRules();
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string_view arg = NextPart(&rest);
  const std::string_view key = NextPart(&rest);
  const std::string_view name = NextPart(&rest);

  corvane::Result<ObjectUrl> url = ParseObjectUrl(arg, rules);
  if (!url.ok()) return 0;
  (void)ToString(*url);
  (void)Base(*url, rules);
  (void)Parent(*url, rules);
  if (std::optional<ObjectUrl> m = MatchedUrl(*url, key)) {
    (void)RelativeName(*m);
  }
  ObjectUrl item = *url;
  (void)Match(item, key);
  if (!IsRemote(*url)) {
    ObjectUrl walked = LocalUrl(key, rules);
    SetRelative(walked, *url, rules);
    (void)RelativeName(walked);
  }
  corvane::Result<ObjectUrl> joined = Join(*url, name, rules);
  if (joined.ok()) (void)ToString(*joined);
  return 0;
}
