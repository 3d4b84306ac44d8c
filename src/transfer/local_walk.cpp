// The walk of a local directory source and the expansion of a local
// wildcard source into a stream of items.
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
// Thread-safety: each call runs on its caller's thread and keeps no state
// beyond the call.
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

bool Emit(const Context& ctx, Channel<ObjectEntry>& out, ObjectEntry e) {
  if (ctx.cancelled()) return false;
  return out.Send(std::move(e), ctx.token());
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

WalkEnd WalkLocal(const Context& ctx, const ObjectUrl& dir, const ObjectUrl& source,
                  Channel<ObjectEntry>& out) {
  return WalkLocal(ctx, dir, source, out, HostWalkFileSystem());
}

WalkEnd WalkLocal(const Context& ctx, const ObjectUrl& dir, const ObjectUrl& source,
                  Channel<ObjectEntry>& out, const WalkFileSystem& fs) {
  const PathRules& rules = HostPathRules();
  const auto fail = [&](Error err) {
    return Emit(ctx, out, ErrorEntry(std::move(err))) ? WalkEnd::kFailed : WalkEnd::kStopped;
  };

  std::string root = rules.Clean(dir.path);
  Result<platform::FileStat> root_st = StatItem(fs, root, dir);
  if (!root_st.ok()) return fail(root_st.error());
  std::vector<Frame> stack;
  {
    Result<std::vector<platform::DirEntry>> entries = fs.read_dir(root);
    if (!entries.ok()) return fail(entries.error());
    Push(stack, std::move(root), std::move(entries).value(), *root_st);
  }

  while (!stack.empty()) {
    if (ctx.cancelled()) return WalkEnd::kStopped;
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
      if (!st.ok()) return fail(st.error());
      Result<std::vector<platform::DirEntry>> entries = fs.read_dir(path);
      if (!entries.ok()) return fail(entries.error());
      if (MountedAgain(stack, *st, *entries)) continue;
      Push(stack, std::move(path), std::move(entries).value(), *st);
      continue;
    }

    ObjectEntry item;
    item.url = LocalUrl(path, rules);
    SetRelative(item.url, source, rules);
    Result<platform::FileStat> st = StatItem(fs, path, item.url);
    if (!st.ok()) return fail(st.error());
    item.type = ToObjectType(st->type);
    item.size = st->size;
    item.mod_time = st->mod_time;
    if (!Emit(ctx, out, std::move(item))) return WalkEnd::kStopped;

    // A link to a directory: its items appear under the link's own name.
    if (st->type == platform::FileType::kDirectory && !LeadsUp(stack, path, *st, fs)) {
      Result<std::vector<platform::DirEntry>> entries = fs.read_dir(path);
      if (!entries.ok()) return fail(entries.error());
      Push(stack, std::move(path), std::move(entries).value(), *st);
    }
  }
  return WalkEnd::kDone;
}

void ExpandLocal(const Context& ctx, const ObjectUrl& source, Channel<ObjectEntry>& out) {
  const PathRules& rules = HostPathRules();
  Result<std::vector<std::string>> matches = platform::Glob(source.path);
  if (!matches.ok()) {
    Emit(ctx, out, ErrorEntry(matches.error()));
    return;
  }
  if (matches->empty()) {
    Emit(ctx, out, ErrorEntry(Error::New("no match found for " + GoQuote(ToString(source)))));
    return;
  }
  for (const std::string& match : *matches) {
    if (ctx.cancelled()) return;
    ObjectUrl url = LocalUrl(match, rules);
    SetRelative(url, source, rules);
    Result<ObjectEntry> st = LocalStatus(url);
    if (!st.ok()) {
      Emit(ctx, out, ErrorEntry(st.error()));
      return;
    }
    if (st->type == ObjectType::kDirectory) {
      // Items under a matched directory are named against the pattern, so
      // two matched directories never give their files the same names.
      if (WalkLocal(ctx, url, source, out) == WalkEnd::kStopped) return;
      continue;
    }
    if (!Emit(ctx, out, std::move(st.value()))) return;
  }
}

std::unique_ptr<EntryStream> StartLocalWalk(const Context& ctx, const ObjectUrl& source) {
  return std::make_unique<EntryStream>(ctx, [source](const Context& c, Channel<ObjectEntry>& out) {
    WalkLocal(c, source, source, out);
  });
}

std::unique_ptr<EntryStream> StartLocalExpand(const Context& ctx, const ObjectUrl& source) {
  return std::make_unique<EntryStream>(ctx, [source](const Context& c, Channel<ObjectEntry>& out) {
    ExpandLocal(c, source, out);
  });
}

}  // namespace corvane::transfer
