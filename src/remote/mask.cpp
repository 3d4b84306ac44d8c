#include "remote/mask.h"

namespace corvane::remote {

std::string MaskSessionInUrl(std::string_view url, std::string_view sid) {
  std::string out;
  const std::string key = std::string(kSessionParam) + "=";
  size_t pos = 0;
  while (pos < url.size()) {
    size_t at = url.find(key, pos);
    if (at == std::string_view::npos) break;
    size_t value = at + key.size();
    size_t end = url.find_first_of("&#", value);
    if (end == std::string_view::npos) end = url.size();
    out.append(url.substr(pos, value - pos));
    if (end > value) out.append(kMask);
    pos = end;
  }
  out.append(url.substr(std::min(pos, url.size())));
  if (!sid.empty() && sid.find_first_of("&#") != std::string_view::npos) {
    for (size_t at = out.find(sid); at != std::string::npos; at = out.find(sid, at + kMask.size())) {
      out.replace(at, sid.size(), kMask);
    }
  }
  return out;
}

std::string ShownPath(std::string_view path) {
  // A sealed token is at least 80 Base64 characters and has no dot; a real
  // path that long almost always has one (a file extension at least). A few
  // stray characters in the text (a space, a typo) must not make it shown.
  if (path.size() < 64 || path.find('.') != std::string_view::npos) return std::string(path);
  size_t b64 = 0;
  for (char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
        c == '/' || c == '=') {
      ++b64;
    }
  }
  if (b64 * 10 < path.size() * 9) return std::string(path);
  return std::string(kMask);
}

}  // namespace corvane::remote
