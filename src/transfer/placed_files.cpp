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

// Identities that name nothing: a status read without a handle (a file
// held without sharing on Windows), or a file system that numbers no file.
bool Known(const platform::FileStat& st) { return st.inode != 0; }

}  // namespace

const Error& ErrNameTakenThisRun() {
  static const Error err =
      Error::New("another object of this run already has that name on this file system");
  return err;
}

bool PlacedFiles::Has(uint64_t h) const {
  if (slots_.empty()) return false;
  if (h == 0) h = 1;
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    if (slots_[i] == h) return true;
    if (slots_[i] == 0) return false;
  }
}

void PlacedFiles::Add(uint64_t h) {
  if (h == 0) h = 1;
  if ((used_ + 1) * 4 > slots_.size() * 3) {
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(std::max<size_t>(64, old.size() * 2), 0);
    used_ = 0;
    for (uint64_t v : old) {
      if (v != 0) Add(v);
    }
  }
  const size_t mask = slots_.size() - 1;
  for (size_t i = h & mask;; i = (i + 1) & mask) {
    if (slots_[i] == h) return;
    if (slots_[i] == 0) {
      slots_[i] = h;
      ++used_;
      return;
    }
  }
}

bool PlacedFiles::Taken(const platform::Dir& dir, const std::string& name,
                        const std::string& path) const {
  // The link itself, not what it points to: the rename replaces the link.
  Result<platform::FileStat> st = platform::LstatIn(dir, name, path);
  // Nothing there (or nothing that can be looked at): the rename decides.
  if (!st.ok()) return false;
  if (Known(*st) && Has(IdentityHash(*st))) return true;
  // Where names have numbers of their own, the names are what is left.
  const std::string where = HostPathRules().Dir(path);
  const std::string folded = Fold(name);
  if (!Has(NameHash(where, folded))) return false;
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

void PlacedFiles::Record(const platform::Dir& dir, const std::string& name,
                         const std::string& path) {
  Add(NameHash(HostPathRules().Dir(path), Fold(name)));
  // Read after the rename: FAT on Windows numbers a file by its place in
  // the directory, which the rename changes.
  Result<platform::FileStat> st = platform::LstatIn(dir, name, path);
  if (st.ok() && Known(*st)) Add(IdentityHash(*st));
}

Error PlacedFiles::Place(const platform::Dir& dir, const std::string& temp,
                         const std::string& final_name, const std::string& temp_path,
                         const std::string& final_path) {
  std::lock_guard<std::mutex> lock(mu_);
  if (Taken(dir, final_name, final_path)) return ErrNameTakenThisRun();
  if (Error err = platform::RenameIn(dir, temp, final_name, temp_path, final_path)) return err;
  Record(dir, final_name, final_path);
  return Error();
}

}  // namespace corvane::transfer
