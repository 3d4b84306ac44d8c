// Thread-safety: see replace.h.
#include "update/replace.h"

#include <filesystem>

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
  if (Error err = fs.WriteFile(staging, image, 0755)) return err;

  // A hidden copy from the last update, if any; other failures to remove it
  // show in the rename below.
  if (Error err = fs.Remove(old); err.Is(ErrIsDirectory())) {
    (void)fs.Remove(staging);
    return InTheWay(old, err);
  }

  if (Error err = fs.Rename(target, old)) return err;

  if (Error err = fs.Rename(staging, target)) {
    if (Error back = fs.Rename(old, target)) {
      auto detail = std::make_shared<RollbackError>();
      detail->rollback = back;
      return Error::WithDetail(err.message(), detail, err);
    }
    return err;
  }

  // The old image may still be in use (Windows refuses to delete a running
  // executable); then it stays, hidden, until the next update removes it.
  if (fs.Remove(old)) (void)fs.SetHidden(old);
  return Error();
}

}  // namespace corvane::update
