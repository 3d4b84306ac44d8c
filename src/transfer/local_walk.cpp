// The walk of a local directory source and the expansion of a local
// wildcard source into a stream of items.
//
// The walk keeps an explicit stack of open directories instead of
// recursing, so a very deep tree costs heap, not thread stack. Each stack
// frame holds one directory's sorted listing; the identities (device and
// inode) of the directories on the stack let the walk refuse to enter a
// directory it is already inside, which is how a link pointing back up the
// tree would otherwise make the walk endless.
//
// Thread-safety: each call runs on its caller's thread and keeps no state
// beyond the call.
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
  uint64_t inode = 0;
};

bool OnPath(const std::vector<Frame>& stack, const platform::FileStat& st) {
  for (const Frame& f : stack) {
    if (f.device == st.device && f.inode == st.inode) return true;
  }
  return false;
}

// Status of a walked path; a missing one reads like LocalStatus's.
Result<platform::FileStat> StatItem(const std::string& path, const ObjectUrl& url) {
  Result<platform::FileStat> st = platform::Stat(path);
  if (!st.ok() && st.error().Is(platform::ErrNotExist())) return ObjectNotFoundError(url);
  return st;
}


// Reads `path` into a new frame on the stack, or reports why it cannot.
Error Enter(std::vector<Frame>& stack, std::string path, const platform::FileStat& st) {
  Result<std::vector<platform::DirEntry>> entries = platform::ReadDir(path);
  if (!entries.ok()) return entries.error();
  Frame f;
  f.path = std::move(path);
  f.entries = std::move(entries.value());
  f.device = st.device;
  f.inode = st.inode;
  stack.push_back(std::move(f));
  return Error();
}

bool Emit(const Context& ctx, Channel<ObjectEntry>& out, ObjectEntry e) {
  if (ctx.cancelled()) return false;
  return out.Send(std::move(e), ctx.token());
}

}  // namespace

WalkEnd WalkLocal(const Context& ctx, const ObjectUrl& dir, const ObjectUrl& source,
                  Channel<ObjectEntry>& out) {
  const PathRules& rules = HostPathRules();
  const auto fail = [&](Error err) {
    return Emit(ctx, out, ErrorEntry(std::move(err))) ? WalkEnd::kFailed : WalkEnd::kStopped;
  };

  std::string root = rules.Clean(dir.path);
  Result<platform::FileStat> root_st = StatItem(root, dir);
  if (!root_st.ok()) return fail(root_st.error());
  std::vector<Frame> stack;
  if (Error err = Enter(stack, std::move(root), *root_st)) return fail(err);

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
      Result<platform::FileStat> st = platform::Stat(path);
      if (!st.ok()) return fail(st.error());
      if (OnPath(stack, *st)) continue;  // only a bind mount can do this
      if (Error err = Enter(stack, std::move(path), *st)) return fail(err);
      continue;
    }

    ObjectEntry item;
    item.url = LocalUrl(path, rules);
    SetRelative(item.url, source, rules);
    Result<platform::FileStat> st = StatItem(path, item.url);
    if (!st.ok()) return fail(st.error());
    item.type = ToObjectType(st->type);
    item.size = st->size;
    item.mod_time = st->mod_time;
    if (!Emit(ctx, out, std::move(item))) return WalkEnd::kStopped;

    // A link to a directory: its items appear under the link's own name.
    if (st->type == platform::FileType::kDirectory && !OnPath(stack, *st)) {
      if (Error err = Enter(stack, std::move(path), *st)) return fail(err);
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
