/*
 * Works on paths purely as text, without consulting a file system. CleanSlashPath resolves
 * elements on a stack and SlashJoin passes its results through it, while SlashBase reads the text
 * uncleaned.
 */
#include "base/slash_path.h"

#include <vector>

namespace corvane {

std::string CleanSlashPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // After the last element i becomes size + 1, which ends the loop; a trailing "/" yields one
  // more, empty element that is dropped.
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view elem = path.substr(i, j - i);
    i = j + 1;
    if (elem.empty() || elem == ".") continue;
    if (elem == "..") {
      // A ".." that cannot cancel a name is kept only in relative paths: "a/../../b" gives "../b",
      // "/../b" gives "/b".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(elem);
      }
      continue;
    }
    parts.push_back(elem);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back('/');
    out.append(parts[k]);
  }
  if (out.empty()) return ".";
  return out;
}

std::string SlashJoin(std::string_view a, std::string_view b) {
  if (a.empty() && b.empty()) return "";
  if (a.empty()) return CleanSlashPath(b);
  if (b.empty()) return CleanSlashPath(a);
  std::string joined(a);
  joined.push_back('/');
  joined.append(b);
  return CleanSlashPath(joined);
}

std::string SlashBase(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p == "/") return "/";
  size_t slash = p.find_last_of('/');
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

}  // namespace corvane
