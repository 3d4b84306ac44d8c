// Thread-safety: see in_flight_files.h.
#include "transfer/in_flight_files.h"

namespace corvane::transfer {

// Keeps the temporary paths under one lock, until DeleteAll closes the set for good.
Result<platform::File> InFlightFiles::Create(
    const std::function<Result<platform::File>()>& create) {
  std::lock_guard<std::mutex> lock(mu_);
  if (closed_) return Error::New("the copy is ending");
  // Runs under the lock, so DeleteAll either finds the file recorded or prevents its creation.
  Result<platform::File> f = create();
  if (f.ok()) paths_.insert(f->path());
  return f;
}

void InFlightFiles::Forget(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = paths_.find(path);
  // Erasing by iterator drops one entry; erasing by key would drop every equal path.
  if (it != paths_.end()) paths_.erase(it);
}

void InFlightFiles::DeleteAll() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  for (const std::string& path : paths_) platform::Remove(path);
  paths_.clear();
}

}  // namespace corvane::transfer
