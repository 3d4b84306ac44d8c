// Path rule sets. The algorithms are shared; the rule sets differ only in
// which characters separate, what a volume prefix is and how names compare.
//
// Thread-safety: stateless; safe from any thread.
#include "transfer/path_rules.h"

namespace corvane::transfer {

// Under POSIX rules the text comes back unchanged, so a `\` in a name survives. Windows rules turn
// `\` into `/` and keep the length.
std::string PathRules::ToSlash(std::string_view path) const {
  std::string out(path);
  if (Separator() == '/') return out;
  for (char& c : out) {
    if (IsSeparator(c)) c = '/';
  }
  return out;
}

bool PathRules::IsClean(std::string_view rest) const {
  // Every element a name (not empty, ".", or ".."), written with the
  // separator itself, and no separator at the end but a root's.
  const char sep = Separator();
  const size_t n = rest.size();
  if (n == 0) return false;
  size_t start = IsSeparator(rest[0]) ? 1 : 0;
  if (start == 1 && rest[0] != sep) return false;
  if (start == n) return true;  // the root alone
  for (size_t i = start; i <= n; ++i) {
    if (i < n && !IsSeparator(rest[i])) continue;
    const std::string_view e = rest.substr(start, i - start);
    if (e.empty() || e == "." || e == "..") return false;
    if (i < n && rest[i] != sep) return false;
    start = i + 1;
  }
  return true;
}

std::string PathRules::Clean(std::string_view path) const {
  const char sep = Separator();
  const size_t vol = VolumeNameLength(path);
  std::string_view rest = path.substr(vol);
  // Most paths a copy makes are clean already: they are taken as they are,
  // their volume's separators aside.
  if (IsClean(rest)) {
    std::string out(path);
    if (sep != '/') {
      for (size_t i = 0; i < vol; ++i) {
        if (out[i] == '/') out[i] = sep;
      }
    }
    return out;
  }
  std::string out;
  if (rest.empty()) {
    out.assign(path);
    if (vol > 1 && IsSeparator(path[0]) && IsSeparator(path[1])) {
      // A bare share name stays as it is.
    } else {
      out.push_back('.');
    }
  } else {
    out.reserve(path.size());
    out.assign(path.substr(0, vol));
    const size_t base = out.size();  // the volume is never cleaned away
    const size_t n = rest.size();
    const bool rooted = IsSeparator(rest[0]);
    size_t r = 0;
    size_t dotdot = base;  // `..` may not remove anything before this
    if (rooted) {
      out.push_back(sep);
      r = 1;
      dotdot = base + 1;
    }
    while (r < n) {
      if (IsSeparator(rest[r])) {
        ++r;
      } else if (rest[r] == '.' && (r + 1 == n || IsSeparator(rest[r + 1]))) {
        ++r;
      } else if (rest[r] == '.' && r + 1 < n && rest[r + 1] == '.' &&
                 (r + 2 == n || IsSeparator(rest[r + 2]))) {
        r += 2;
        if (out.size() > dotdot) {
          size_t w = out.size() - 1;
          while (w > dotdot && !IsSeparator(out[w])) --w;
          out.resize(w);
        } else if (!rooted) {
          if (out.size() > base) out.push_back(sep);
          out.append("..");
          dotdot = out.size();
        }
      } else {
        if ((rooted && out.size() != base + 1) || (!rooted && out.size() != base)) {
          out.push_back(sep);
        }
        while (r < n && !IsSeparator(rest[r])) out.push_back(rest[r++]);
      }
    }
    if (out.size() == base) out.push_back('.');
  }
  if (sep != '/') {
    for (char& c : out) {
      if (c == '/') c = sep;
    }
  }
  return out;
}

// Under Windows rules "C:\a" gives "C:\" and "C:a" gives "C:.", since the volume is set aside
// before the rest is cleaned.
std::string PathRules::Dir(std::string_view path) const {
  const size_t vol = VolumeNameLength(path);
  size_t i = path.size();
  while (i > vol && !IsSeparator(path[i - 1])) --i;
  // path[vol, i) is everything up to and including the last separator.
  std::string dir = Clean(path.substr(vol, i - vol));
  std::string out(path.substr(0, vol));
  for (char& c : out) {
    if (IsSeparator(c)) c = Separator();
  }
  if (dir == "." && vol > 2) return out;  // a bare share
  out.append(dir);
  return out;
}

std::string PathRules::Base(std::string_view path) const {
  if (path.empty()) return ".";
  while (!path.empty() && IsSeparator(path.back())) path.remove_suffix(1);
  // Trailing separators go first, so "C:\" shrinks to "C:", loses its volume and ends up as a lone
  // separator.
  path.remove_prefix(VolumeNameLength(path));
  size_t i = path.size();
  while (i > 0 && !IsSeparator(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return std::string(1, Separator());
  return std::string(path);
}

std::string PathRules::Join(std::string_view a, std::string_view b) const {
  if (a.empty() && b.empty()) return std::string();
  if (a.empty()) return Clean(b);
  if (b.empty()) return Clean(a);
  std::string joined;
  joined.reserve(a.size() + 1 + b.size());
  joined.append(a);
  if (a.size() == 2 && a[1] == ':' && VolumeNameLength(a) == 2) {
    // A bare drive names that drive's current directory: "C:" and "x" give
    // "C:x" there, where "C:\x" would be the drive's root. Nor may b's own
    // leading separators root the result.
    while (!b.empty() && IsSeparator(b.front())) b.remove_prefix(1);
  } else {
    joined.push_back(Separator());
  }
  joined.append(b);
  return Clean(joined);
}

// Both cleaned paths are walked in step to the first differing element; each base element left
// over becomes a `..`, followed by the rest of the target. From "a/b" to "a/c/d" gives "../c/d".
std::optional<std::string> PathRules::Rel(std::string_view basepath,
                                          std::string_view targpath) const {
  const char sep = Separator();
  const size_t base_vol_len = VolumeNameLength(basepath);
  const size_t targ_vol_len = VolumeNameLength(targpath);
  std::string base_clean = Clean(basepath);
  std::string targ_clean = Clean(targpath);
  if (SameName(targ_clean, base_clean)) return std::string(".");
  std::string_view base_vol = basepath.substr(0, base_vol_len);
  std::string_view targ_vol = targpath.substr(0, targ_vol_len);
  // Cleaning keeps the volume's length (only its separators change).
  std::string_view base = std::string_view(base_clean).substr(base_vol_len);
  std::string_view targ = std::string_view(targ_clean).substr(targ_vol_len);
  std::string root(1, sep);
  // An empty base differs from the target at once, so the whole target is returned with no `..`.
  if (base == ".") {
    base = std::string_view();
  } else if (base.empty() && base_vol_len > 2) {
    base = root;  // a bare share is the share's root
  }
  const bool base_rooted = !base.empty() && base[0] == sep;
  const bool targ_rooted = !targ.empty() && targ[0] == sep;
  if (base_rooted != targ_rooted || !SameName(ToSlash(base_vol), ToSlash(targ_vol))) {
    return std::nullopt;
  }
  // Find the first element where the two differ.
  const size_t bl = base.size(), tl = targ.size();
  // b0 and t0 mark where the current elements start, bi and ti where they end. A side that has run
  // out yields an empty element, which ends the walk if the other still has a name.
  size_t b0 = 0, bi = 0, t0 = 0, ti = 0;
  for (;;) {
    while (bi < bl && base[bi] != sep) ++bi;
    while (ti < tl && targ[ti] != sep) ++ti;
    if (!SameName(targ.substr(t0, ti - t0), base.substr(b0, bi - b0))) break;
    if (bi < bl) ++bi;
    if (ti < tl) ++ti;
    b0 = bi;
    t0 = ti;
    if (b0 >= bl && t0 >= tl) break;
  }
  // The name of the directory that this `..` climbed out of is unknown, so no way back down can be
  // written.
  if (base.substr(b0, bi - b0) == "..") return std::nullopt;
  if (b0 != bl) {
    // Elements of the base are left: climb out of them first.
    size_t seps = 0;
    // Each separator left means one more element beyond the first: "b/c" needs "../..".
    for (size_t k = b0; k < bl; ++k) {
      if (base[k] == sep) ++seps;
    }
    std::string out("..");
    for (size_t k = 0; k < seps; ++k) out.append(1, sep).append("..");
    if (t0 != tl) out.append(1, sep).append(targ.substr(t0));
    return out;
  }
  return std::string(targ.substr(t0));
}

namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

class WindowsRules final : public PathRules {
 public:
  char Separator() const override { return '\\'; }
  bool IsSeparator(char c) const override { return c == '\\' || c == '/'; }

  size_t VolumeNameLength(std::string_view path) const override {
    if (path.size() < 2) return 0;
    if (path[1] == ':' && IsAsciiLetter(path[0])) return 2;
    const size_t l = path.size();
    // A device path: "\\?\" (handed to the file system unparsed, as long
    // paths are written) or "\\.\" (the device namespace), then the volume:
    // a drive ("\\?\C:"), "UNC\server\share", or a device or volume name
    // ("\\.\PhysicalDrive0", "\\?\Volume{...}").
    if (l >= 4 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
        (path[2] == '?' || path[2] == '.') && IsSeparator(path[3])) {
      auto element_end = [&](size_t from) {
        while (from < l && !IsSeparator(path[from])) ++from;
        return from;
      };
      size_t n = element_end(4);
      if (SameName(path.substr(4, n - 4), "UNC") && n < l) {
        n = element_end(n + 1);           // the server
        if (n < l) n = element_end(n + 1);  // the share
      }
      return n;
    }
    // A share: two separators, a server name, one separator, a share name.
    if (l >= 5 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]) &&
        path[2] != '.') {
      for (size_t n = 3; n < l - 1; ++n) {
        if (IsSeparator(path[n])) {
          ++n;
          if (IsSeparator(path[n]) || path[n] == '.') return 0;
          while (n < l && !IsSeparator(path[n])) ++n;
          return n;
        }
      }
    }
    return 0;
  }

  // Case is ignored for ASCII letters; other characters compare exactly.
  bool SameName(std::string_view a, std::string_view b) const override {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
  }
};

class PosixRules final : public PathRules {
 public:
  char Separator() const override { return '/'; }
  bool IsSeparator(char c) const override { return c == '/'; }
  size_t VolumeNameLength(std::string_view) const override { return 0; }
  bool SameName(std::string_view a, std::string_view b) const override { return a == b; }
};

}  // namespace

// Join in object_url.cpp recognises Windows rules by this object's address, so every call must
// return the same instance; with another one, its Windows name checks would be skipped.
const PathRules& WindowsPathRules() {
  static const WindowsRules rules;
  return rules;
}

const PathRules& PosixPathRules() {
  static const PosixRules rules;
  return rules;
}

const PathRules& HostPathRules() {
#ifdef _WIN32
  return WindowsPathRules();
#else
  return PosixPathRules();
#endif
}

}  // namespace corvane::transfer
