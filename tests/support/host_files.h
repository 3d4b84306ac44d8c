// Files on the host for tests that run on POSIX and Windows alike: a scratch
// directory per test, whole files written and read, symbolic links where the
// host makes them, and std::filesystem paths made from UTF-8 text (a narrow
// string is read in the process code page on Windows).
//
// Thread-safety: a ScratchDir belongs to one test; the functions are safe
// from any thread.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace corvane::testing {

/// `utf8` as a std::filesystem path on every host.
inline std::filesystem::path U8Path(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

/// `p` as UTF-8 text.
inline std::string U8(const std::filesystem::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

/// A new directory under the system's temporary directory, removed with
/// everything in it when the object goes away. Its path is UTF-8, written
/// with "/" on every host (Windows takes both), without a trailing
/// separator; tests join names onto it with "/".
class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix = "corvane-test") {
    std::random_device rd;
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::filesystem::path p = base / U8Path(prefix + "." + std::to_string(rd()));
      std::error_code ec;
      if (std::filesystem::create_directory(p, ec)) {
        const std::u8string generic = p.generic_u8string();
        path_.assign(generic.begin(), generic.end());
      }
    }
  }
  ~ScratchDir() {
    if (path_.empty()) return;
    std::error_code ec;
    // Read-only files and directories would stop the removal on Windows and
    // for a test that took the owner's rights away on POSIX.
    for (auto it = std::filesystem::recursive_directory_iterator(U8Path(path_), ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(U8Path(path_), ec);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  /// Empty when no directory could be made.
  const std::string& path() const { return path_; }
  /// `rel` under the directory.
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

/// Writes `data` as the whole content of `path` (UTF-8).
inline void WriteWholeFile(const std::string& path, const std::string& data) {
  std::ofstream(U8Path(path), std::ios::binary) << data;
}

/// The whole content of `path` (UTF-8); empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(U8Path(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

/// Makes `link` a symbolic link to `target` (`dir`: a link to a directory,
/// which Windows tells apart). False where the host does not make one:
/// Windows without the right to create links, or Wine, which reports success
/// and makes nothing.
inline bool MakeSymlink(const std::string& target, const std::string& link, bool dir = false) {
#ifdef _WIN32
  auto wide = [](const std::string& s) { return U8Path(s).make_preferred().wstring(); };
  DWORD flags = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE (developer mode)
  if (dir) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  if (!CreateSymbolicLinkW(wide(link).c_str(), wide(target).c_str(), flags)) return false;
  std::error_code ec;
  return std::filesystem::symlink_status(U8Path(link), ec).type() !=
         std::filesystem::file_type::not_found;
#else
  std::error_code ec;
  if (dir) {
    std::filesystem::create_directory_symlink(U8Path(target), U8Path(link), ec);
  } else {
    std::filesystem::create_symlink(U8Path(target), U8Path(link), ec);
  }
  return !ec;
#endif
}

/// Why a test that needs symbolic links is skipped where MakeSymlink fails.
inline constexpr const char* kNoSymlinks =
    "this host makes no symbolic links here (Windows without the right to create them, or Wine)";

}  // namespace corvane::testing
