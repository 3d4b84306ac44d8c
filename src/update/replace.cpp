// Thread-safety: see replace.h.
#include "update/replace.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <vector>

namespace corvane::update {

namespace {

// Paths are UTF-8 text. std::filesystem::path made from a narrow string
// would read it in the process's code page on Windows; made from char8_t it
// reads UTF-8 on every host (on POSIX the bytes are kept as they are).
std::filesystem::path FromUtf8(const std::string& s) {
  return std::filesystem::path(std::u8string(s.begin(), s.end()));
}

std::string ToUtf8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

std::string SidePath(const std::string& target, const char* suffix) {
  std::filesystem::path p = FromUtf8(target);
  // replace_filename keeps the directory part as written, separators
  // included.
  p.replace_filename(FromUtf8("." + ToUtf8(p.filename()) + suffix));
  return ToUtf8(p);
}

// A directory where a side file must go: nothing of the program has been
// touched, and only the user can tell what the directory is for.
Error InTheWay(const std::string& side, const Error& cause) {
  return Error::WithCause("cannot replace the executable: " + side +
                              " is a directory; remove it and run the update again",
                          cause);
}

// `name` in the directory of `target`, the directory part as written.
std::string Sibling(const std::string& target, const std::string& name) {
  std::filesystem::path p = FromUtf8(target);
  p.replace_filename(FromUtf8(name));
  return ToUtf8(p);
}

std::string DirectoryOf(const std::string& target) {
  std::filesystem::path dir = FromUtf8(target).parent_path();
  return dir.empty() ? std::string(".") : ToUtf8(dir);
}

// Whether `name` is ".N.old." followed by a number as ClearAside names it
// (decimal, no leading zero), for the old name ".N.old".
bool IsNumberedAside(const std::string& name, const std::string& old_name) {
  if (name.size() <= old_name.size() + 1 || name.compare(0, old_name.size(), old_name) != 0 ||
      name[old_name.size()] != '.') {
    return false;
  }
  const std::string_view digits = std::string_view(name).substr(old_name.size() + 1);
  if (digits.size() > 9 || digits[0] == '0') return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The name the target moves to, once the previous images that earlier
// updates left are removed wherever they are free: ".N.old" when it is free
// (`old_free`: it was removed, or never was), else ".N.old.<k>" for the
// first k that no left-over holds. A previous image stays while a copy of
// the program started before an update still runs from it, as long as that
// copy runs: Windows neither deletes nor replaces the image of a running
// program (nor a file another program holds), but lets the running
// program's own file be renamed.
Result<std::string> ClearAside(const std::string& target, bool old_free, FileOps& fs) {
  const std::string old = OldPath(target);
  const std::string old_name = ToUtf8(FromUtf8(old).filename());
  Result<std::vector<std::string>> names = fs.List(DirectoryOf(target));
  if (!names.ok()) {
    // Without the listing only the usual name is known to be free.
    if (old_free) return old;
    return names.error();
  }
  std::vector<std::string> held;
  for (const std::string& name : *names) {
    if (!IsNumberedAside(name, old_name)) continue;
    if (fs.Remove(Sibling(target, name))) held.push_back(name);
  }
  if (old_free) return old;
  for (unsigned k = 1;; ++k) {
    const std::string name = old_name + "." + std::to_string(k);
    if (std::find(held.begin(), held.end(), name) == held.end()) return Sibling(target, name);
  }
}

}  // namespace

std::string StagingPath(const std::string& target) { return SidePath(target, ".new"); }
std::string OldPath(const std::string& target) { return SidePath(target, ".old"); }

std::string CleanPath(const std::string& path) {
  std::filesystem::path clean = FromUtf8(path).lexically_normal();
  // lexically_normal keeps a trailing separator ("a/b/" for "a/b/."); a file
  // path never wants one. A root ("/", "C:\") keeps its own.
  if (!clean.has_filename() && clean.has_relative_path()) clean = clean.parent_path();
  return ToUtf8(clean);
}

Error ReplaceExecutable(const std::string& target, std::string_view image, FileOps& fs) {
  const std::string staging = StagingPath(target);
  const std::string old = OldPath(target);

  // A staging file left by an earlier failed run would keep its permission
  // bits when truncated; start from a new file so the result is executable.
  if (Error err = fs.Remove(staging)) {
    if (err.Is(ErrIsDirectory())) return InTheWay(staging, err);
    return err;
  }
  // From here every way out but success removes the staging file again: it
  // is as large as the program, and the next run writes its own.
  auto fail = [&](Error err) {
    (void)fs.Remove(staging);
    return err;
  };
  if (Error err = fs.WriteFile(staging, image, 0755)) return fail(err);

  // A hidden copy from the last update, if any.
  Error old_err = fs.Remove(old);
  if (old_err.Is(ErrIsDirectory())) return fail(InTheWay(old, old_err));
  Result<std::string> aside = ClearAside(target, old_err.ok(), fs);
  if (!aside.ok()) return fail(aside.error());

  if (Error err = fs.Rename(target, *aside)) return fail(err);

  if (Error err = fs.Rename(staging, target)) {
    Error back = fs.Rename(*aside, target);
    (void)fs.Remove(staging);
    if (back) {
      auto detail = std::make_shared<RollbackError>();
      detail->rollback = back;
      return Error::WithDetail(err.message(), detail, err);
    }
    return err;
  }

  // The old image may still be in use (Windows refuses to delete a running
  // executable); then it stays, hidden, until a later update removes it.
  if (fs.Remove(*aside)) (void)fs.SetHidden(*aside);
  return Error();
}

}  // namespace corvane::update
