// Temporary files for downloads. The download writes into a file of its own
// beside the target and renames it over the target only once the whole
// object has arrived, so a reader never sees a half-written target and a
// failed download leaves the old target untouched.
//
// Thread-safety: safe from any thread; exclusive creation keeps concurrent
// downloads of the same target apart.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/go_quote.h"
#include "base/utf8.h"
#include "platform/crypto.h"
#include "transfer/local_fs.h"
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

Result<platform::File> CreateDownloadFile(const std::string& final_path,
                                          const std::string& within) {
  const PathRules& rules = HostPathRules();
  const std::string target = rules.Clean(final_path);
  if (!StrictlyInside(rules, within, target)) {
    return Error::WithCause("temporary file for " + GoQuote(final_path) +
                                " would be created outside of " + GoQuote(within),
                            ErrNameLeavesDirectory());
  }
  const std::string dir = rules.Dir(target);
  const std::string base = rules.Base(target);
  Error last;
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    const std::string number = std::to_string(crypto::RandomBelow(kNameSpace));
    Result<platform::File> f =
        platform::CreateExclusive(rules.Join(dir, TemporaryName(base, number)), 0600);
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

Error FinishDownloadFile(platform::File file, const std::string& final_path,
                         PlacedFiles* placed) {
  const std::string tmp = file.path();
  if (Error err = file.Close()) return err;
  std::function<Error()> place;
  if (placed) place = [&] { return placed->Place(tmp, final_path); };
  Error err = platform::RenameWhenReleased(tmp, final_path, place);
  // The earlier object's file stays as it arrived; this one's bytes have
  // nowhere to go.
  if (err.Is(ErrNameTakenThisRun())) (void)platform::Remove(tmp);
  return err;
}

Error DiscardDownloadFile(platform::File file) {
  const std::string tmp = file.path();
  file.Close();  // the deletion below is what matters
  return platform::Remove(tmp);
}

}  // namespace corvane::transfer
