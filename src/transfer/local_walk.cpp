// The walk of a local directory source and the expansion of a local
// wildcard source into items, a batch at a time.
//
// The walk keeps an explicit stack of open directories instead of
// recursing, so a very deep tree costs heap, not thread stack. Each stack
// frame holds one directory's sorted listing. The walk refuses to enter a
// directory it is already inside, which is how a link pointing back up the
// tree would otherwise make the walk endless:
//   - a link to a directory is inside when its real path (every link
//     resolved) is that of a directory on the stack; no file identity is
//     needed, so shares that number no file, or number every file alike,
//     still tell a cycle from a second link to one directory;
//   - a directory proper can only be inside through a bind mount: its
//     identity (device and inode, or volume and file index) is that of a
//     directory on the stack and it lists what that directory lists. An
//     identity of 0 is none (a share without file numbers), and an
//     identity shared by directories that list other things is no proof:
//     such a directory is walked.
//
// Thread-safety: a LocalWalk or LocalExpansion is used by one thread at a
// time (the copy hands it from one pool job to the next, never two at once).
#include "transfer/local_walk.h"

#include <optional>
#include <vector>

#include "base/go_quote.h"
#include "transfer/local_fs.h"

namespace corvane::transfer {

namespace {

struct Frame {
  std::string path;  // native form, as used for system calls
  std::vector<platform::DirEntry> entries;
  size_t next = 0;
  uint64_t device = 0;
  uint64_t inode = 0;  // 0: the file system gives none
  std::optional<std::string> real;  // RealPath, read when first needed
};

bool SameListing(const std::vector<platform::DirEntry>& a,
                 const std::vector<platform::DirEntry>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].name != b[i].name || a[i].is_dir != b[i].is_dir) return false;
  }
  return true;
}

// Whether the directory proper `st`, listing `entries`, is one on the
// stack, reached again through a bind mount.
bool MountedAgain(const std::vector<Frame>& stack, const platform::FileStat& st,
                  const std::vector<platform::DirEntry>& entries) {
  if (st.inode == 0) return false;
  for (const Frame& f : stack) {
    if (f.inode != 0 && f.device == st.device && f.inode == st.inode &&
        SameListing(f.entries, entries)) {
      return true;
    }
  }
  return false;
}

// Whether the link to a directory at `path` (status `st`) leads to one on
// the stack.
bool LeadsUp(std::vector<Frame>& stack, const std::string& path, const platform::FileStat& st,
             const WalkFileSystem& fs) {
  Result<std::string> real = fs.real_path(path);
  for (Frame& f : stack) {
    if (real.ok()) {
      if (!f.real) {
        Result<std::string> r = fs.real_path(f.path);
        f.real = r.ok() ? r.value() : std::string();
      }
      if (!f.real->empty()) {
        if (*f.real == *real) return true;
        continue;
      }
    }
    // Without a real path on one side, the identity decides where there is
    // one.
    if (st.inode != 0 && f.inode != 0 && f.device == st.device && f.inode == st.inode) return true;
  }
  return false;
}

// Status of a walked path; a missing one reads like LocalStatus's.
Result<platform::FileStat> StatItem(const WalkFileSystem& fs, const std::string& path,
                                    const ObjectUrl& url) {
  Result<platform::FileStat> st = fs.stat(path);
  if (!st.ok() && st.error().Is(platform::ErrNotExist())) return ObjectNotFoundError(url);
  return st;
}

// A new frame for the directory `path` listing `entries`.
void Push(std::vector<Frame>& stack, std::string path, std::vector<platform::DirEntry> entries,
          const platform::FileStat& st) {
  Frame f;
  f.path = std::move(path);
  f.entries = std::move(entries);
  f.device = st.device;
  f.inode = st.inode;
  stack.push_back(std::move(f));
}

}  // namespace

const WalkFileSystem& HostWalkFileSystem() {
  static const WalkFileSystem host{
      [](const std::string& path) { return platform::Stat(path); },
      [](const std::string& path) { return platform::ReadDir(path); },
      [](const std::string& path) { return platform::RealPath(path); },
  };
  return host;
}

// ---- The walk ---------------------------------------------------------------

struct LocalWalk::State {
  std::vector<Frame> stack;
  bool started = false;
};

LocalWalk::LocalWalk(const Context& ctx, const ObjectUrl& dir, const ObjectUrl& source,
                     const WalkFileSystem& fs)
    : ctx_(ctx), dir_(dir), source_(source), fs_(&fs), st_(std::make_unique<State>()) {}

LocalWalk::~LocalWalk() = default;

bool LocalWalk::Fail(Error err, std::vector<ObjectEntry>* out) {
  end_ = ctx_.cancelled() ? WalkEnd::kStopped : WalkEnd::kFailed;
  if (end_ == WalkEnd::kFailed) out->push_back(ErrorEntry(std::move(err)));
  done_ = true;
  return true;
}

bool LocalWalk::Next(std::vector<ObjectEntry>* out, size_t max) {
  if (done_) return true;
  const PathRules& rules = HostPathRules();
  const WalkFileSystem& fs = *fs_;
  std::vector<Frame>& stack = st_->stack;
  if (!st_->started) {
    st_->started = true;
    std::string root = rules.Clean(dir_.path);
    Result<platform::FileStat> root_st = StatItem(fs, root, dir_);
    if (!root_st.ok()) return Fail(root_st.error(), out);
    Result<std::vector<platform::DirEntry>> entries = fs.read_dir(root);
    if (!entries.ok()) return Fail(entries.error(), out);
    Push(stack, std::move(root), std::move(entries).value(), *root_st);
  }
  size_t given = 0;
  while (!stack.empty()) {
    if (ctx_.cancelled()) {
      end_ = WalkEnd::kStopped;
      done_ = true;
      return true;
    }
    if (given >= max) return false;
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    const platform::DirEntry& entry = top.entries[top.next++];
    std::string path = rules.Join(top.path, entry.name);

    if (entry.is_dir) {
      // A directory proper is never an item; it is entered at its place.
      Result<platform::FileStat> st = fs.stat(path);
      if (!st.ok()) return Fail(st.error(), out);
      Result<std::vector<platform::DirEntry>> entries = fs.read_dir(path);
      if (!entries.ok()) return Fail(entries.error(), out);
      if (MountedAgain(stack, *st, *entries)) continue;
      Push(stack, std::move(path), std::move(entries).value(), *st);
      continue;
    }

    ObjectEntry item;
    item.url = LocalUrl(path, rules);
    SetRelative(item.url, source_, rules);
    Result<platform::FileStat> st = StatItem(fs, path, item.url);
    if (!st.ok()) return Fail(st.error(), out);
    item.type = ToObjectType(st->type);
    item.size = st->size;
    item.mod_time = st->mod_time;
    item.change_time = st->change_time;
    const bool into = st->type == platform::FileType::kDirectory;
    out->push_back(std::move(item));
    ++given;

    // A link to a directory: its items appear under the link's own name.
    if (into && !LeadsUp(stack, path, *st, fs)) {
      Result<std::vector<platform::DirEntry>> entries = fs.read_dir(path);
      if (!entries.ok()) return Fail(entries.error(), out);
      Push(stack, std::move(path), std::move(entries).value(), *st);
    }
  }
  end_ = WalkEnd::kDone;
  done_ = true;
  return true;
}

// ---- The expansion ----------------------------------------------------------

LocalExpansion::LocalExpansion(const Context& ctx, const ObjectUrl& source)
    : ctx_(ctx), source_(source) {}

LocalExpansion::~LocalExpansion() = default;

bool LocalExpansion::Next(std::vector<ObjectEntry>* out, size_t max) {
  if (done_) return true;
  const PathRules& rules = HostPathRules();
  if (!globbed_) {
    globbed_ = true;
    Result<std::vector<std::string>> matches = platform::Glob(source_.path);
    if (!matches.ok()) return End(ErrorEntry(matches.error()), out);
    if (matches->empty()) {
      return End(ErrorEntry(Error::New("no match found for " + GoQuote(ToString(source_)))), out);
    }
    matches_ = std::move(matches).value();
  }
  size_t given = 0;
  for (;;) {
    if (ctx_.cancelled()) {
      done_ = true;
      return true;
    }
    if (walk_) {
      const size_t before = out->size();
      const bool ended = walk_->Next(out, max - given);
      given += out->size() - before;
      if (!ended) return false;
      // Items under a matched directory are named against the pattern, so
      // two matched directories never give their files the same names; a
      // failed walk was reported, and the expansion goes on.
      const bool stopped = walk_->end() == WalkEnd::kStopped;
      walk_.reset();
      if (stopped) {
        done_ = true;
        return true;
      }
    }
    if (next_ == matches_.size()) {
      done_ = true;
      return true;
    }
    if (given >= max) return false;
    ObjectUrl url = LocalUrl(matches_[next_++], rules);
    SetRelative(url, source_, rules);
    Result<ObjectEntry> st = LocalStatus(url);
    if (!st.ok()) return End(ErrorEntry(st.error()), out);
    if (st->type == ObjectType::kDirectory) {
      walk_ = std::make_unique<LocalWalk>(ctx_, url, source_);
      continue;
    }
    out->push_back(std::move(st.value()));
    ++given;
  }
}

bool LocalExpansion::End(ObjectEntry last, std::vector<ObjectEntry>* out) {
  if (!ctx_.cancelled()) out->push_back(std::move(last));
  done_ = true;
  return true;
}

}  // namespace corvane::transfer
