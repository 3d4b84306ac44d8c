// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes away; plus small file helpers.
#pragma once

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host_files.h"

namespace corvane::update::testing {

class TempDir {
 public:
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

 private:
  corvane::testing::ScratchDir dir_{"corvane-update"};
};

// Writes the file and sets its permission bits (POSIX only: Windows has
// none of this kind).
inline void WriteFile(const std::string& path, const std::string& data, unsigned mode = 0755) {
  corvane::testing::WriteWholeFile(path, data);
#ifndef _WIN32
  ::chmod(path.c_str(), mode);
#else
  (void)mode;
#endif
}

inline std::string ReadFile(const std::string& path) { return corvane::testing::ReadWholeFile(path); }

inline bool Exists(const std::string& path) {
  return std::filesystem::exists(corvane::testing::U8Path(path));
}

#ifndef _WIN32
inline unsigned Mode(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}
#endif

// The names in `dir`, sorted.
inline std::string Listing(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(corvane::testing::U8Path(dir))) {
    names.push_back(corvane::testing::U8(e.path().filename()));
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : " ") + n;
  return out;
}

}  // namespace corvane::update::testing
