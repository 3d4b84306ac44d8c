// Thread-safety: stateless; see object_url.h.
#include "transfer/object_url.h"

#include <cctype>
#include <cstring>

#include "base/go_quote.h"
#include "base/utf8.h"

namespace corvane::transfer {

namespace {

constexpr std::string_view kScheme = "s3";
constexpr std::string_view kSchemeSep = "://";

// Where a path's wildcards may begin: after its volume name for a local
// path. The system expands no pattern there, and the "?" of a "\\?\" prefix
// is part of the volume's name.
size_t PatternStart(const ObjectUrl& u, const PathRules& rules) {
  return IsRemote(u) ? 0 : rules.VolumeNameLength(u.path);
}

// Splits `u.path` at its first wildcard character.
void SetPattern(ObjectUrl& u, const PathRules& rules) {
  const size_t i = u.path.find_first_of("*?", PatternStart(u, rules));
  if (i == std::string::npos) {
    u.prefix = u.path;
    u.filter.clear();
    u.delimiter = "/";
  } else {
    u.prefix = u.path.substr(0, i);
    u.filter = u.path.substr(i);
    u.delimiter.clear();
  }
}

// Whole-text wildcard match. Characters are UTF-8 code points on both sides
// (an invalid byte is one character), so `?` never splits a character and a
// `*` never stops inside one. A single backtracking point (the latest `*`)
// is enough for patterns made of `*`, `?` and literals, which keeps the
// match linear in practice and free of recursion on hostile keys.
bool WildcardMatch(std::string_view pat, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star_p = std::string_view::npos, star_t = 0;
  while (t < text.size()) {
    if (p < pat.size()) {
      if (pat[p] == '*') {
        star_p = ++p;
        star_t = t;
        continue;
      }
      const size_t tl = utf8::CharLength(text, t);
      if (pat[p] == '?') {
        ++p;
        t += tl;
        continue;
      }
      const size_t pl = utf8::CharLength(pat, p);
      if (pl == tl && pat.substr(p, pl) == text.substr(t, tl)) {
        p += pl;
        t += tl;
        continue;
      }
    }
    if (star_p == std::string_view::npos) return false;
    // Let the latest `*` take one more character and try again after it.
    star_t += utf8::CharLength(text, star_t);
    t = star_t;
    p = star_p;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

}  // namespace

Result<ObjectUrl> ParseObjectUrl(std::string_view text, const PathRules& rules) {
  ObjectUrl u;
  const size_t sep = text.find(kSchemeSep);
  if (sep != std::string_view::npos) {
    if (text.substr(0, sep) != kScheme) {
      return Error::New("s3 url should start with " + GoQuote("s3://"));
    }
    std::string_view rest = text.substr(sep + kSchemeSep.size());
    const size_t slash = rest.find('/');
    std::string_view bucket = rest.substr(0, slash);
    if (bucket.empty()) return Error::New("s3 url should have a bucket");
    if (bucket.find_first_of("*?") != std::string_view::npos) {
      return Error::New("bucket name cannot contain wildcards");
    }
    u.kind = UrlKind::kRemote;
    u.bucket.assign(bucket);
    if (slash != std::string_view::npos) u.path.assign(rest.substr(slash + 1));
    SetPattern(u, rules);
    return u;
  }
  return LocalUrl(CleanLocalPath(text, rules), rules);
}

std::string CleanLocalPath(std::string_view path, const PathRules& rules) {
  if (path.empty()) return std::string();
  std::string clean = rules.Clean(path);
  // The trailing separator tells "the directory's contents" from "the
  // directory"; cleaning would drop it.
  const size_t vol = rules.VolumeNameLength(path);
  if (path.size() > vol && rules.IsSeparator(path.back()) &&
      !rules.IsSeparator(clean.back())) {
    clean.push_back(rules.Separator());
  }
  return clean;
}

ObjectUrl LocalUrl(std::string_view path, const PathRules& rules) {
  ObjectUrl u;
  u.kind = UrlKind::kLocal;
  u.path = rules.ToSlash(path);
  SetPattern(u, rules);
  return u;
}

std::string ToString(const ObjectUrl& u) {
  if (!IsRemote(u)) return u.path;
  std::string s;
  s.reserve(5 + u.bucket.size() + 1 + u.path.size());
  s.append("s3://").append(u.bucket);
  if (!u.path.empty()) s.append("/").append(u.path);
  return s;
}

bool MatchKey(const ObjectUrl& pattern, std::string_view key) {
  if (key.substr(0, pattern.prefix.size()) != pattern.prefix) return false;
  if (pattern.filter.empty()) return true;
  return WildcardMatch(pattern.filter, key.substr(pattern.prefix.size()));
}

std::string MatchedRelativeName(const ObjectUrl& pattern, std::string_view key) {
  if (pattern.filter.empty()) return std::string();
  const size_t slash = pattern.prefix.rfind('/');
  if (slash == std::string::npos) return std::string(key);
  return std::string(key.substr(slash + 1));
}

bool Match(ObjectUrl& u, std::string_view key) {
  if (!MatchKey(u, key)) return false;
  if (!u.filter.empty()) u.relative_name = MatchedRelativeName(u, key);
  return true;
}

std::optional<ObjectUrl> MatchedUrl(const ObjectUrl& source, std::string_view key) {
  if (!MatchKey(source, key)) return std::nullopt;
  std::optional<ObjectUrl> item(source);
  item->path.assign(key);
  if (!source.filter.empty()) item->relative_name = MatchedRelativeName(source, key);
  return item;
}

void SetRelative(ObjectUrl& item, const ObjectUrl& source, const PathRules& rules) {
  std::string s = ToString(source);
  if (HasWildcard(source)) s.resize(s.size() - source.filter.size());
  // A source whose last element is "." or ".." (".", "..", "../..") has no
  // name of its own: like a trailing separator, it is itself the directory
  // that names are made against, as "." names the working directory's
  // files without a first element.
  const std::string last = rules.Base(rules.Clean(s));
  const bool itself = last == "." || last == "..";
  const std::string dir = itself ? rules.Clean(s) : rules.Dir(s);
  std::optional<std::string> rel = rules.Rel(dir, item.path);
  item.relative_name = rel ? std::move(*rel) : std::string();
}

std::string RelativeName(const ObjectUrl& u) {
  return u.relative_name.empty() ? ToString(u) : u.relative_name;
}

const Error& ErrNameLeavesDirectory() {
  static const Error err = Error::New("name leaves the destination directory");
  return err;
}

namespace {

// A device name that Windows resolves in every directory: the part before
// the first dot, blanks at its end ignored, letter case ignored.
bool IsReservedDeviceName(std::string_view element) {
  std::string_view stem = element.substr(0, element.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  const std::string upper = [&] {
    std::string out(stem);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  }();
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
      upper == "CONIN$" || upper == "CONOUT$") {
    return true;
  }
  if (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0) return false;
  // COM1-COM9 and LPT1-LPT9, and with a superscript one, two or three
  // (U+00B9, U+00B2, U+00B3), which Windows reads as devices as well.
  const std::string_view port = std::string_view(upper).substr(3);
  return (port.size() == 1 && port[0] >= '1' && port[0] <= '9') || port == "\xC2\xB9" ||
         port == "\xC2\xB2" || port == "\xC2\xB3";
}

// Under Windows rules a name may also leave the directory, or name
// something other than a file in it, without any "..": a drive or share
// prefix, a ":" (a stream of another file), a device name, or an element
// whose final dots and blanks Windows drops.
Error CheckWindowsName(std::string_view name, std::string_view slashed, const ObjectUrl& dir) {
  auto refuse = [&](const std::string& why) {
    return Error::WithCause("object name " + GoQuote(name) + " " + why, ErrNameLeavesDirectory());
  };
  if (WindowsPathRules().VolumeNameLength(slashed) > 0) {
    return refuse("would be written outside of " + GoQuote(dir.path));
  }
  size_t start = 0;
  while (start <= slashed.size()) {
    size_t end = slashed.find('/', start);
    std::string_view element = slashed.substr(start, end == std::string_view::npos ? slashed.npos
                                                                                   : end - start);
    if (!element.empty() && element != "." && element != "..") {
      // Characters no Windows file name may hold: the system refuses them
      // (or, for "?" and "*", takes them as a pattern).
      for (char c : element) {
        if (static_cast<unsigned char>(c) < 0x20 || std::strchr("<>\"|?*", c) != nullptr) {
          return Error::New("object name " + GoQuote(name) + " cannot be used on Windows: " +
                            "it holds " + GoQuote(std::string_view(&c, 1)));
        }
      }
      if (element.find(':') != std::string_view::npos) {
        return refuse("holds \":\", which names a stream of another file");
      }
      if (IsReservedDeviceName(element)) {
        return refuse("names the device " + GoQuote(element.substr(0, element.find('.'))));
      }
      if (element.back() == '.' || element.back() == ' ') {
        return refuse("ends an element with a dot or a blank, which Windows drops");
      }
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return Error();
}

}  // namespace

Result<ObjectUrl> Join(const ObjectUrl& u, std::string_view name, const PathRules& rules) {
  const std::string slashed = rules.ToSlash(name);
  ObjectUrl out = u;
  if (IsRemote(u)) {
    out.path.append(slashed);
    return out;
  }
  // The name alone, cleaned, tells whether its `..` elements climb above
  // the directory it is joined onto, or whether it names that directory
  // itself (".", "x/..", "./", ""): a file "written" there would take the
  // directory's own place, and its temporary file would land in the
  // directory's parent.
  if (&rules == &WindowsPathRules()) {
    if (Error err = CheckWindowsName(name, slashed, u)) return err;
  }
  const std::string clean_name = PosixPathRules().Clean(slashed);
  if (clean_name == ".." || clean_name.compare(0, 3, "../") == 0) {
    return Error::WithCause("object name " + GoQuote(name) + " would be written outside of " +
                                GoQuote(u.path),
                            ErrNameLeavesDirectory());
  }
  if (clean_name == ".") {
    return Error::WithCause("object name " + GoQuote(name) + " names the directory " +
                                GoQuote(u.path) + " itself",
                            ErrNameLeavesDirectory());
  }
  out.path = rules.ToSlash(rules.Join(u.path, slashed));
  return out;
}

std::string Base(const ObjectUrl& u, const PathRules& rules) {
  return IsRemote(u) ? PosixPathRules().Base(u.path) : rules.Base(u.path);
}

std::string Parent(const ObjectUrl& u, const PathRules& rules) {
  return IsRemote(u) ? PosixPathRules().Dir(u.path) : rules.Dir(u.path);
}

}  // namespace corvane::transfer
