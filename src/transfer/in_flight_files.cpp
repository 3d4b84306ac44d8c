// Thread-safety: see in_flight_files.h.
#include "transfer/in_flight_files.h"

namespace corvane::transfer {

// Keeps a record of temporary files so that they can be deleted together. The shared hold spans
// the closed_ check, the creation and the recording, so DeleteAll either finds the file recorded
// or makes Create fail.
Result<DownloadFile> InFlightFiles::Create(const std::function<Result<DownloadFile>()>& create) {
  std::shared_lock<std::shared_mutex> creating(creating_);
  if (closed_) return Error::New("the copy is ending");
  Result<DownloadFile> f = create();
  if (f.ok()) {
    std::lock_guard<std::mutex> lock(mu_);
    files_.emplace(f->path(), Where{f->dir, f->name});
  }
  return f;
}

void InFlightFiles::Forget(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = files_.find(path);
  // Erases one record only: with two under the same path, erasing by key would drop both.
  if (it != files_.end()) files_.erase(it);
}

void InFlightFiles::DeleteAll() {
  std::unique_lock<std::shared_mutex> creating(creating_);
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  for (const auto& [path, where] : files_) platform::RemoveIn(*where.dir, where.name, path);
  files_.clear();
}

}  // namespace corvane::transfer
