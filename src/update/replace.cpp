// Thread-safety: see replace.h.
#include "update/replace.h"

#include <filesystem>

namespace corvane::update {

namespace {

std::string SidePath(const std::string& target, const char* suffix) {
  std::filesystem::path p(target);
  return (p.parent_path() / ("." + p.filename().string() + suffix)).string();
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
  std::string clean = std::filesystem::path(path).lexically_normal().string();
  // lexically_normal keeps a trailing separator ("a/b/" for "a/b/."); a file
  // path never wants one.
  while (clean.size() > 1 && clean.back() == '/') clean.pop_back();
  return clean;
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
