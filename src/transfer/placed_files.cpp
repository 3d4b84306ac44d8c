// Thread-safety: see placed_files.h.
#include "transfer/placed_files.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "base/utf8.h"
#include "platform/fs.h"
#include "transfer/path_rules.h"

namespace corvane::transfer {

namespace {

// Hashes added one by one before they are merged into the sorted ones: the
// merge costs a pass over all of them, so it comes once per this many.
constexpr size_t kRecent = 1024;

// splitmix64's finaliser: spreads every input bit over the whole word.
uint64_t Mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// The two kinds of key differ in their last step, so that an identity never
// meets a name.
uint64_t IdentityHash(const platform::FileStat& st) { return Mix(Mix(st.device) ^ st.inode); }

uint64_t NameHash(std::string_view dir, std::string_view folded_name) {
  std::string key;
  key.reserve(dir.size() + folded_name.size() + 1);
  key.append(dir).push_back('\0');
  key.append(folded_name);
  return Mix(Mix(std::hash<std::string_view>{}(key)));
}

uint64_t DirectoryHash(std::string_view dir) { return Mix(std::hash<std::string_view>{}(dir)); }

// `name` as far as any file system's case rules could go: ASCII letters in
// lower case, and every non-ASCII character alike, since the rules for
// those differ from one file system to the next (exFAT's table, FAT's code
// page). Two names that one of them takes for one have the same fold; the
// directory's own listing then decides.
std::string Fold(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    uint32_t c = 0;
    size_t n = utf8::Decode(name, i, &c);
    if (n == 0) n = 1, c = 0x80;
    if (c >= 0x80) {
      out.push_back('\x80');
    } else {
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : static_cast<char>(c));
    }
    i += n;
  }
  return out;
}

// `name` with the letter case of its ASCII letters turned round; "" when it
// has none (nothing to look up then).
std::string OtherCase(std::string_view name) {
  std::string out(name);
  bool letters = false;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - ('a' - 'A'));
      letters = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c + ('a' - 'A'));
      letters = true;
    }
  }
  return letters ? out : std::string();
}

// Identities that name nothing: a status read without a handle (a file
// held without sharing on Windows), or a file system that numbers no file.
bool Known(const platform::FileStat& st) { return st.inode != 0; }

}  // namespace

const Error& ErrNameTakenThisRun() {
  static const Error err =
      Error::New("another object of this run already has that name on this file system");
  return err;
}

bool PlacedFiles::HashSet::Has(uint64_t h) const {
  if (std::find(recent_.begin(), recent_.end(), h) != recent_.end()) return true;
  return std::binary_search(sorted_.begin(), sorted_.end(), h);
}

void PlacedFiles::HashSet::Add(uint64_t h) {
  recent_.push_back(h);
  if (recent_.size() >= kRecent) Merge();
}

void PlacedFiles::HashSet::Remove(uint64_t h) {
  if (auto it = std::find(recent_.begin(), recent_.end(), h); it != recent_.end()) {
    recent_.erase(it);
    return;
  }
  if (auto it = std::lower_bound(sorted_.begin(), sorted_.end(), h);
      it != sorted_.end() && *it == h) {
    sorted_.erase(it);
  }
}

void PlacedFiles::HashSet::Merge() {
  std::sort(recent_.begin(), recent_.end());
  const size_t old = sorted_.size();
  // Grown by a quarter at a time, not doubled: the slack stays small.
  if (sorted_.capacity() < old + recent_.size()) {
    sorted_.reserve(std::max(old + recent_.size(), old + old / 4));
  }
  sorted_.resize(old + recent_.size());
  // Merged from the back in place: no second array at any moment.
  size_t i = old, j = recent_.size(), k = sorted_.size();
  while (j > 0) {
    if (i > 0 && sorted_[i - 1] > recent_[j - 1]) {
      sorted_[--k] = sorted_[--i];
    } else {
      sorted_[--k] = recent_[--j];
    }
  }
  recent_.clear();
}

size_t PlacedFiles::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return identities_.size();
}

PlacedFiles::Names& PlacedFiles::NamesIn(const std::string& dir_path) {
  return directories_.try_emplace(DirectoryHash(dir_path), Names::kUnknown).first->second;
}

bool PlacedFiles::Taken(const platform::Dir& dir, const std::string& name,
                        const std::string& path, const platform::FileStat& st) {
  if (Known(st) && identities_.Has(IdentityHash(st))) return true;
  // Where names have numbers of their own, the names are what is left.
  const std::string where = HostPathRules().Dir(path);
  if (NamesIn(where) == Names::kIgnored) return false;
  const std::string folded = Fold(name);
  if (!names_.Has(NameHash(where, folded))) return false;
  // The file system found something under `name`, and this run put a file
  // under a name like it in that directory: when the directory lists
  // `name` itself, that is an entry of its own (a file from before the
  // run, on a file system that keeps letter case apart); otherwise the file
  // system took `name` for another entry, ours when it is listed under a
  // name like `name`.
  Result<std::vector<platform::DirEntry>> listed = platform::ReadDirOf(dir);
  if (!listed.ok()) return false;
  bool own_entry = false, alike = false;
  for (const platform::DirEntry& e : *listed) {
    if (e.name == name) own_entry = true;
    if (Fold(e.name) == folded) alike = true;
  }
  return !own_entry && alike;
}

void PlacedFiles::LookAtNames(const platform::Dir& dir, const std::string& name,
                              const std::string& path, uint64_t identity, Names* names) {
  const std::string other = OtherCase(name);
  if (other.empty()) return;  // a later name with a letter decides
  const std::string other_path = HostPathRules().Join(HostPathRules().Dir(path), other);
  Result<platform::FileStat> st = platform::LstatIn(dir, other, other_path);
  if (!st.ok() || (identity != 0 && Known(*st) && IdentityHash(*st) == identity)) {
    // Letter case kept apart, or both spellings find the one file by its
    // identity: identities tell every name here.
    *names = Names::kIgnored;
    return;
  }
  // Another file under the other spelling: one of its own when the
  // directory lists it so, or this file under a number given to that name.
  Result<std::vector<platform::DirEntry>> listed = platform::ReadDirOf(dir);
  if (!listed.ok()) return;
  const bool listed_so = std::any_of(listed->begin(), listed->end(),
                                     [&](const platform::DirEntry& e) { return e.name == other; });
  *names = listed_so ? Names::kIgnored : Names::kCount;
}

void PlacedFiles::Record(const platform::Dir& dir, const std::string& name,
                         const std::string& path, uint64_t identity, bool recorded) {
  // Read after the rename where it does not keep the identity (FAT on
  // Windows numbers a file by its place in the directory, which the
  // rename changes).
  if (identity == 0) {
    if (Result<platform::FileStat> st = platform::LstatIn(dir, name, path); st.ok() && Known(*st)) {
      identity = IdentityHash(*st);
    }
  }
  const std::string where = HostPathRules().Dir(path);
  Names& names = NamesIn(where);
  if (!recorded && identity != 0) identities_.Add(identity);
  if (names == Names::kUnknown) LookAtNames(dir, name, path, identity, &names);
  if (names != Names::kIgnored) names_.Add(NameHash(where, Fold(name)));
}

Error PlacedFiles::Place(const platform::Dir& dir, const std::string& temp,
                         const std::string& final_name, const std::string& temp_path,
                         const std::string& final_path, const platform::FileStat* temp_status) {
  // The identity the file will have at its final name, where the rename
  // keeps it: recorded before the rename, so that a transfer racing for
  // the same name that finds this file there finds it recorded, and the
  // usual rename, to a name nothing has, needs the lock only for that.
  const uint64_t identity = temp_status != nullptr && platform::RenameKeepsIdentity() &&
                                    Known(*temp_status)
                                ? IdentityHash(*temp_status)
                                : 0;
  bool identity_only = true;
  bool recorded = false;
  if (identity != 0) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      identities_.Add(identity);
      recorded = true;
      // Where names count (or are not looked at yet), the name is recorded
      // only with the file in place, all of it under the lock.
      if (NamesIn(HostPathRules().Dir(final_path)) != Names::kIgnored) identity_only = false;
    }
    // Nothing at the final name: nothing of this run's to refuse.
    if (identity_only && platform::RenameInIfFree(dir, temp, final_name)) return Error();
  }
  std::lock_guard<std::mutex> lock(mu_);
  // A name that something had when it was tried may be free by now: it is
  // taken then without replacing (a rename that replaced could replace a
  // file another transfer put there meanwhile without the lock). On a file
  // system that cannot rename that way, the rename that replaces follows
  // a look or three.
  for (int tries = 0;; ++tries) {
    if (platform::RenameInIfFree(dir, temp, final_name)) break;
    // The link itself, not what it points to: the rename replaces the link.
    Result<platform::FileStat> st = platform::LstatIn(dir, final_name, final_path);
    if (!st.ok() && tries < 2) continue;
    // Nothing there (or nothing that can be looked at): the rename decides.
    // A file that is not put in place takes its recorded identity with it:
    // the temporary file goes, and a file made later may be given its number.
    if (st.ok() && Taken(dir, final_name, final_path, *st)) {
      if (recorded) identities_.Remove(identity);
      return ErrNameTakenThisRun();
    }
    if (Error err = platform::RenameIn(dir, temp, final_name, temp_path, final_path)) {
      if (recorded) identities_.Remove(identity);
      return err;
    }
    break;
  }
  Record(dir, final_name, final_path, identity, recorded);
  return Error();
}

}  // namespace corvane::transfer
