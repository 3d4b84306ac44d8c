// Local status, files opened for upload and directories for downloads.
//
// Thread-safety: stateless; safe from any thread.
#include "transfer/local_fs.h"

namespace corvane::transfer {

// Turns the platform layer's file types, status and errors into the copy's own. A kOther type
// leaves the switch and reaches the last return.
ObjectType ToObjectType(platform::FileType t) {
  switch (t) {
    case platform::FileType::kRegular: return ObjectType::kFile;
    case platform::FileType::kDirectory: return ObjectType::kDirectory;
    case platform::FileType::kSymlink: return ObjectType::kSymlink;
    case platform::FileType::kOther: break;
  }
  return ObjectType::kOther;
}

Result<ObjectEntry> LocalStatus(const ObjectUrl& url) {
  Result<platform::FileStat> st = platform::Stat(url.path);
  if (!st.ok()) {
    // Only a missing path becomes the not-found error; others, such as denied access, pass through
    // unchanged.
    if (st.error().Is(platform::ErrNotExist())) return ObjectNotFoundError(url);
    return st.error();
  }
  ObjectEntry e;
  // The whole URL is copied, so a relative name that LocalExpansion set on it beforehand stays
  // with the entry.
  e.url = url;
  e.type = ToObjectType(st->type);
  e.size = st->size;
  e.mod_time = st->mod_time;
  e.change_time = st->change_time;
  return e;
}

Result<platform::File> OpenLocalFile(const std::string& path) {
  return platform::OpenForReading(path);
}

Error MakeDirectories(const std::string& path) { return platform::MkdirAll(path, 0777); }

}  // namespace corvane::transfer
