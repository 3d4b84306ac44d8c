// Temporary files for downloads. The download writes into a file of its own
// beside the target and renames it over the target only once the whole
// object has arrived, so a reader never sees a half-written target and a
// failed download leaves the old target untouched.
//
// Thread-safety: safe from any thread; exclusive creation keeps concurrent
// downloads of the same target apart.
#include <string>

#include "platform/crypto.h"
#include "transfer/local_fs.h"

namespace corvane::transfer {

namespace {

constexpr int kMaxAttempts = 10000;
constexpr uint64_t kNameSpace = uint64_t{1} << 32;

}  // namespace

Result<platform::File> CreateDownloadFile(const std::string& final_path) {
  const PathRules& rules = HostPathRules();
  const std::string dir = rules.Dir(final_path);
  const std::string base = rules.Base(final_path);
  const size_t star = base.rfind('*');
  std::string name;
  Error last;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string number = std::to_string(crypto::RandomBelow(kNameSpace));
    if (star == std::string::npos) {
      name = base + number;
    } else {
      name.assign(base, 0, star);
      name.append(number).append(base, star + 1);
    }
    Result<platform::File> f = platform::CreateExclusive(rules.Join(dir, name), 0600);
    if (f.ok()) {
      // Set explicitly: the creation mode is subject to the umask.
      if (Error err = f->Chmod(0644)) {
        std::string path = f->path();
        f->Close();
        platform::Remove(path);
        return err;
      }
      return f;
    }
    if (!f.error().Is(platform::ErrExist())) return f.error();
    last = f.error();
  }
  return last;
}

Error FinishDownloadFile(platform::File file, const std::string& final_path) {
  const std::string tmp = file.path();
  if (Error err = file.Close()) return err;
  return platform::Rename(tmp, final_path);
}

Error DiscardDownloadFile(platform::File file) {
  const std::string tmp = file.path();
  file.Close();  // the deletion below is what matters
  return platform::Remove(tmp);
}

}  // namespace corvane::transfer
