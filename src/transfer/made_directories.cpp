// Thread-safety: see made_directories.h.
#include "transfer/made_directories.h"

#include <functional>
#include <string_view>

#include "base/go_quote.h"
#include "transfer/local_fs.h"
#include "transfer/path_rules.h"

namespace corvane::transfer {

namespace {

// splitmix64's finaliser: spreads every input bit over the whole word.
uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

uint64_t PlaceHash(std::string_view root, std::string_view place) {
  std::string key;
  key.reserve(root.size() + place.size() + 1);
  key.append(root).push_back('\0');
  key.append(place);
  return Mix(std::hash<std::string_view>{}(key));
}

// The identity of the directory `dir` holds; 0 where the file system gives
// none (no handle's worth of status, or no numbers for its files).
uint64_t IdentityOf(const platform::Dir& dir) {
  Result<platform::FileStat> st = dir.Stat();
  if (!st.ok() || st->inode == 0) return 0;
  const uint64_t id = Mix(Mix(st->device) ^ st->inode);
  return id == 0 ? 1 : id;
}

}  // namespace

const Error& ErrLinkSwapped() {
  static const Error err = Error::New("a link has taken the place of a directory");
  return err;
}

Error MadeDirectories::Make(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (known_.count(path) != 0) return Error();
  }
  // Made outside the lock: two jobs making one directory at once is
  // fine (the second finds it), and a slow file system holds no one else.
  if (Error err = MakeDirectories(path)) return err;
  std::lock_guard<std::mutex> lock(mu_);
  if (known_.size() >= kMaxKept) known_.clear();
  known_.insert(path);
  return Error();
}

Result<std::shared_ptr<const platform::Dir>> MadeDirectories::Root(const std::string& root) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = roots_.find(root);
    if (it != roots_.end()) return it->second;
  }
  Result<platform::Dir> opened = platform::OpenDir(root);
  if (!opened.ok()) return opened.error();
  auto dir = std::make_shared<const platform::Dir>(std::move(opened).value());
  std::lock_guard<std::mutex> lock(mu_);
  // Of two first calls at once, the first to get here is the one kept.
  return roots_.emplace(root, std::move(dir)).first->second;
}

void MadeDirectories::RecordDirectory(uint64_t place) {
  std::lock_guard<std::mutex> lock(mu_);
  places_.try_emplace(place, Found{});
}

Error MadeDirectories::Check(uint64_t place, const platform::Dir& dir, bool link,
                             const std::string& shown) {
  const uint64_t identity = link ? IdentityOf(dir) : 0;
  std::lock_guard<std::mutex> lock(mu_);
  auto [it, first] = places_.try_emplace(place, Found{link, identity});
  // A directory now where a link was: inside the destination either way.
  if (first || !link) return Error();
  if (!it->second.link) {
    return Error::WithCause(
        "open " + shown + ": a link now stands where this download found a directory",
        ErrLinkSwapped());
  }
  if (it->second.identity != 0 && identity != 0 && it->second.identity != identity) {
    return Error::WithCause("open " + shown +
                                ": the link leads elsewhere than when this download first "
                                "followed it",
                            ErrLinkSwapped());
  }
  return Error();
}

Result<std::shared_ptr<const platform::Dir>> MadeDirectories::Reach(
    const std::string& root, const std::vector<std::string>& elements, bool make) {
  Result<std::shared_ptr<const platform::Dir>> root_dir = Root(root);
  if (!root_dir.ok()) return root_dir.error();
  const PathRules& rules = HostPathRules();
  std::shared_ptr<const platform::Dir> cur = std::move(root_dir).value();
  std::string place;  // the elements so far, by their own names
  std::string shown = root;
  for (const std::string& e : elements) {
    // As local object URLs write paths: with "/", the root as given.
    if (!shown.empty() && !rules.IsSeparator(shown.back())) shown.push_back('/');
    shown += e;
    Result<platform::Dir> next = platform::OpenSubdir(*cur, e, shown, false);
    if (!next.ok() && make && next.error().Is(platform::ErrNotExist())) {
      Error made = platform::MakeSubdir(*cur, e, shown, 0777);
      if (made && !made.Is(platform::ErrExist())) return made;
      // Made here: a link found there from now on was put there after.
      if (!made) RecordDirectory(PlaceHash(root, place.empty() ? e : place + "/" + e));
      next = platform::OpenSubdir(*cur, e, shown, false);
    }
    bool link = false;
    if (!next.ok() && next.error().Is(platform::ErrIsLink())) {
      // Followed to learn the link's own name and where it leads; nothing
      // is written through it unless the record allows.
      link = true;
      next = platform::OpenSubdir(*cur, e, shown, true);
    }
    if (!next.ok()) return next.error();
    // A name that finds a directory of another name reaches it by its
    // short name (Windows): the object's path is not that directory's.
    if (!platform::SameNameIgnoringCase(next->name(), e)) {
      return Error::New("open " + shown + ": that name is the short name of another directory, " +
                        GoQuote(next->name()));
    }
    place = place.empty() ? next->name() : place + "/" + next->name();
    if (Error err = Check(PlaceHash(root, place), *next, link, shown)) return err;
    cur = std::make_shared<const platform::Dir>(std::move(next).value());
  }
  return cur;
}

}  // namespace corvane::transfer
