// The host's FileOps, on the platform's file primitives, whose errors already
// read "<op> <path>: <reason>".
//
// Thread-safety: stateless; safe from any thread.
#include "update/file_ops.h"

#include "platform/env.h"
#include "platform/fs.h"

namespace corvane::update {

namespace {

class HostOps : public FileOps {
 public:
  Error WriteFile(const std::string& path, std::string_view data, unsigned mode) override {
    Result<platform::File> f = platform::OpenForWriting(path, mode);
    if (!f.ok()) return f.error();
    // The creation mode is filtered by the umask; an executable that only
    // some users may run, or that the next update cannot replace, is not
    // what the caller asked for.
    if (Error err = f->Chmod(mode)) return err;
    if (Error err = f->WriteAt(0, data)) return err;
    // The file is about to be renamed over the program: make sure its bytes
    // are on disk first, so a crash cannot leave a truncated executable.
    if (Error err = f->Sync()) return err;
    return f->Close();
  }

  Error Remove(const std::string& path) override {
    // The side files are files; platform::Remove would take an empty
    // directory away as well, and fail on a full one with a reason that
    // does not say what is in the way.
    if (Result<platform::FileStat> st = platform::Lstat(path);
        st.ok() && st->type == platform::FileType::kDirectory) {
      return Error::WithCause("remove " + path + ": is a directory", ErrIsDirectory());
    }
    Error err = platform::Remove(path);
    if (err.Is(platform::ErrNotExist())) return Error();
    return err;
  }

  Error Rename(const std::string& from, const std::string& to) override {
    // A virus scanner checks the new image the moment it is written; an
    // open copy of the program elsewhere can hold the old one a little.
    return platform::RenameWhenReleased(from, to);
  }

  Error SetHidden(const std::string& path) override { return platform::SetHidden(path); }

  Result<std::vector<std::string>> List(const std::string& dir) override {
    Result<std::vector<platform::DirEntry>> entries = platform::ReadDir(dir);
    if (!entries.ok()) return entries.error();
    std::vector<std::string> names;
    names.reserve(entries->size());
    for (platform::DirEntry& e : *entries) names.push_back(std::move(e.name));
    return names;
  }
};

}  // namespace

const Error& ErrIsDirectory() {
  static const Error err = Error::New("is a directory");
  return err;
}

FileOps& HostFileOps() {
  static HostOps ops;
  return ops;
}

}  // namespace corvane::update
