// Temporary files for downloads. The download writes into a file of its own
// beside the target and renames it over the target only once the whole
// object has arrived, so a reader never sees a half-written target and a
// failed download leaves the old target untouched. Both files live in a
// directory held open below the destination, and are made, renamed and
// deleted by name inside it.
//
// Thread-safety: safe from any thread; exclusive creation keeps concurrent
// downloads of the same target apart.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/go_quote.h"
#include "base/utf8.h"
#include "platform/crypto.h"
#include "transfer/local_fs.h"
#include "transfer/made_directories.h"
#include "transfer/path_rules.h"
#include "transfer/placed_files.h"

namespace corvane::transfer {

namespace {

constexpr int kMaxAttempts = 10000;
constexpr uint64_t kNameSpace = uint64_t{1} << 32;

// Whether a temporary name fits every file system it may meet: at most 255
// of the host's own units (bytes on POSIX, UTF-16 units on Windows), and at
// most 255 bytes of UTF-8 as well, the limit of the POSIX file systems that
// a Windows program also writes to (shares served by Samba, drives under
// Wine). The temporary name lives only until the rename, so cutting it costs
// nothing; the final name is never cut.
bool NameFits(std::string_view name, size_t room = platform::kMaxNameUnits) {
  return name.size() <= room && platform::NameUnits(name) <= room;
}

// The longest start of `s` that fits in `room` (as NameFits counts) and
// does not end inside a UTF-8 sequence.
std::string_view NameHead(std::string_view s, size_t room) {
  size_t end = 0, units = 0;
  while (end < s.size()) {
    const size_t n = utf8::CharLength(s, end);
    const size_t u = platform::NameUnits(s.substr(end, n));
    if (end + n > room || units + u > room) break;
    units += u;
    end += n;
  }
  return s.substr(0, end);
}

// The temporary name for `base` with the decimal `number`: the number after
// the base name, or in place of its last `*`. A name too long for a file
// system keeps only as much of the base name as leaves room for the number;
// the number and the exclusive creation keep it unique. A base name that is
// itself too long for the host (in its own units) is left as it is: its
// final name could never be made, and the creation's own "file name too
// long" says so before anything is downloaded.
std::string TemporaryName(std::string_view base, std::string_view number) {
  std::string name;
  const size_t star = base.rfind('*');
  if (star == std::string_view::npos) {
    name.append(base).append(number);
  } else {
    name.append(base.substr(0, star)).append(number).append(base.substr(star + 1));
  }
  if (NameFits(name) || platform::NameUnits(base) > platform::kMaxNameUnits) return name;
  name.assign(NameHead(base, platform::kMaxNameUnits - number.size()));
  name.append(number);
  return name;
}

// Whether `path`, cleaned, lies strictly inside the directory `dir`.
bool StrictlyInside(const PathRules& rules, const std::string& dir, const std::string& path) {
  std::optional<std::string> rel = rules.Rel(dir, path);
  if (!rel || *rel == "." || *rel == "..") return false;
  return !(rel->size() > 2 && rel->compare(0, 2, "..") == 0 && rules.IsSeparator((*rel)[2]));
}

}  // namespace

Result<std::vector<std::string>> ElementsBelow(const std::string& final_path,
                                               const std::string& within) {
  const PathRules& rules = HostPathRules();
  const std::string target = rules.Clean(final_path);
  if (!StrictlyInside(rules, within, target)) {
    return Error::WithCause("temporary file for " + GoQuote(final_path) +
                                " would be created outside of " + GoQuote(within),
                            ErrNameLeavesDirectory());
  }
  // Cleaned and strictly inside: no empty, "." or ".." element remains.
  const std::string rel = *rules.Rel(within, target);
  std::vector<std::string> elements;
  size_t start = 0;
  for (size_t i = 0; i <= rel.size(); ++i) {
    if (i == rel.size() || rules.IsSeparator(rel[i])) {
      if (i > start) elements.push_back(rel.substr(start, i - start));
      start = i + 1;
    }
  }
  return elements;
}

Result<DownloadFile> CreateDownloadFileIn(std::shared_ptr<const platform::Dir> dir,
                                          const std::string& final_name,
                                          const std::string& final_path) {
  const PathRules& rules = HostPathRules();
  const std::string shown_dir = rules.Dir(rules.Clean(final_path));
  constexpr uint32_t kMode = 0644;
  const bool exact = platform::CreatedWithMode(kMode);
  Error last;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string number = std::to_string(crypto::RandomBelow(kNameSpace));
    const std::string name = TemporaryName(final_name, number);
    const std::string shown = rules.Join(shown_dir, name);
    Result<platform::File> f = platform::CreateExclusiveIn(*dir, name, shown, kMode);
    if (f.ok()) {
      // Set explicitly where the umask takes bits of the creation's mode
      // away; where it takes none (the usual 022), the call is saved.
      if (Error err = exact ? Error() : f->Chmod(kMode)) {
        f->Close();
        platform::RemoveIn(*dir, name, shown);
        return err;
      }
      DownloadFile out;
      out.file = std::move(f).value();
      out.dir = std::move(dir);
      out.name = name;
      out.final_name = final_name;
      out.final_path = final_path;
      return out;
    }
    if (!f.error().Is(platform::ErrExist())) return f.error();
    last = f.error();
  }
  return last;
}

Result<DownloadFile> CreateDownloadFile(const std::string& final_path, const std::string& within,
                                        MadeDirectories* dirs) {
  Result<std::vector<std::string>> elements = ElementsBelow(final_path, within);
  if (!elements.ok()) return elements.error();
  const std::string name = elements->back();
  elements->pop_back();
  MadeDirectories own;
  Result<std::shared_ptr<const platform::Dir>> dir =
      (dirs ? dirs : &own)->Reach(within, *elements, false);
  if (!dir.ok()) return dir.error();
  return CreateDownloadFileIn(std::move(dir).value(), name, final_path);
}

Error CutToSize(const platform::File& file, int64_t size,
                std::optional<platform::FileStat>* status) {
  if (size < 0) return Error::New("the download did not verify the object's size");
  Result<platform::FileStat> st = file.Stat();
  if (!st.ok()) return st.error();
  if (status) *status = *st;
  // Cut only a file of another size: ext4 and others do a truncation's
  // whole work even to the size the file has, which costs a small object
  // as much as writing its bytes.
  if (st->size != size) {
    if (Error err = file.Truncate(size)) return err;
    st = file.Stat();
    if (!st.ok()) return st.error();
    if (status) *status = *st;
  }
  if (st->size != size) {
    return Error::New("the downloaded file holds " + std::to_string(st->size) +
                      " bytes, not the object's " + std::to_string(size));
  }
  return Error();
}

Error PlaceDownloadFile(DownloadFile* file, PlacedFiles* placed) {
  if (file->file.is_open()) {
    if (Error err = file->file.Close()) return err;
  }
  const platform::Dir& dir = *file->dir;
  if (placed) {
    return placed->Place(dir, file->name, file->final_name, file->file.path(), file->final_path,
                         file->status ? &*file->status : nullptr);
  }
  return platform::RenameIn(dir, file->name, file->final_name, file->file.path(),
                            file->final_path);
}

Error FinishDownloadFile(DownloadFile file, PlacedFiles* placed) {
  const std::string tmp = file.path();
  const platform::Dir& dir = *file.dir;
  Error err = file.file.Close();
  if (!err) {
    std::function<Error()> place;
    if (placed) {
      place = [&] { return placed->Place(dir, file.name, file.final_name, tmp, file.final_path); };
    }
    err = platform::RenameInWhenReleased(dir, file.name, file.final_name, tmp, file.final_path,
                                         place);
  }
  // Whatever refused the rename (a directory in the way, a file held by
  // another program, a name this run has used), the object failed, and its
  // bytes have nowhere to go: no temporary file stays behind.
  if (err) (void)platform::RemoveIn(dir, file.name, tmp);
  return err;
}

Error DiscardDownloadFile(DownloadFile file) {
  file.file.Close();  // the deletion below is what matters
  return platform::RemoveIn(*file.dir, file.name, file.path());
}

}  // namespace corvane::transfer
