#include "cmd/file_info.h"

#include "platform/fs.h"

namespace corvane::cmd {

FileInfo getStatInfo(const std::string& path) {
  FileInfo info;
  auto st = platform::Stat(path);
  if (!st.ok()) {
    info.Error = true;
    return info;
  }
  // The last element of the path as given, trailing separators ignored.
  std::string name = path;
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  if (size_t slash = name.rfind('/'); slash != std::string::npos && name.size() > 1) {
    name = name.substr(slash + 1);
  }
  info.Name = name;
  info.Size = st->size;
  info.IsDir = st->type == platform::FileType::kDirectory;
  info.IsFile = st->type == platform::FileType::kRegular;
  return info;
}

}  // namespace corvane::cmd
