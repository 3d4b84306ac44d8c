#include "remote/mask.h"

namespace corvane::remote {

std::string MaskSessionInUrl(std::string_view url_in, std::string_view sid) {
  // A session value holding "&" or "#" would end the parameter early below;
  // hide its whole text first.
  std::string url(url_in);
  if (!sid.empty() && sid.find_first_of("&#") != std::string_view::npos) {
    for (size_t at = url.find(sid); at != std::string::npos; at = url.find(sid, at + kMask.size())) {
      url.replace(at, sid.size(), kMask);
    }
  }
  std::string out;
  const std::string key = std::string(kSessionParam) + "=";
  size_t pos = 0;
  while (pos < url.size()) {
    size_t at = url.find(key, pos);
    if (at == std::string::npos) break;
    size_t value = at + key.size();
    size_t end = url.find_first_of("&#", value);
    if (end == std::string::npos) end = url.size();
    out.append(url, pos, value - pos);
    if (end > value) out.append(kMask);
    pos = end;
  }
  if (pos < url.size()) out.append(url, pos, std::string::npos);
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
