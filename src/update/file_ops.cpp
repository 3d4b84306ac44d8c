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
    if (Error err = f->WriteAt(0, data)) return err;
    // The file is about to be renamed over the program: make sure its bytes
    // are on disk first, so a crash cannot leave a truncated executable.
    if (Error err = f->Sync()) return err;
    return f->Close();
  }

  Error Remove(const std::string& path) override {
    Error err = platform::Remove(path);
    if (err.Is(platform::ErrNotExist())) return Error();
    return err;
  }

  Error Rename(const std::string& from, const std::string& to) override {
    return platform::Rename(from, to);
  }

  Error SetHidden(const std::string& path) override { return platform::SetHidden(path); }
};

}  // namespace

FileOps& HostFileOps() {
  static HostOps ops;
  return ops;
}

}  // namespace corvane::update
