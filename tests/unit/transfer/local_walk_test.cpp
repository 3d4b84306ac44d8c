/*
 * Builds small directory trees, runs a LocalWalk or LocalExpansion over them and compares what
 * comes out, item by item and in order, with the expected lines. In most tests the fixture writes
 * files and links under a scratch directory, parses a source path, and passes the walk to Drain,
 * which reads it through Items and turns each entry into one line of text. Tests that need the
 * entries themselves, or that stop part way, call Next directly. The last test replaces the disk
 * with an in-memory tree, handed to the walk as three functions. Where links cannot be made, tests
 * skip or expect a shorter list.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host_files.h"
#include "transfer/local_fs.h"
#include "transfer/local_walk.h"

namespace corvane::transfer {
namespace {

namespace stdfs = std::filesystem;
using corvane::testing::kNoSymlinks;
using corvane::testing::MakeSymlink;
using corvane::testing::U8Path;

// A relative name as the host writes it: with "\" on Windows.
std::string R(std::string rel) {
#ifdef _WIN32
  std::replace(rel.begin(), rel.end(), '/', '\\');
#endif
  return rel;
}

// Every item of `s`, read a few at a time as a copy reads them.
std::vector<ObjectEntry> Items(LocalSource& s) {
  // Next appends at most the given number of items to the vector and returns true once the walk
  // has ended, so the loop needs no body. Five items would arrive as 3 and then 2 in the same
  // vector.
  std::vector<ObjectEntry> out;
  while (!s.Next(&out, 3)) {
  }
  return out;
}

// One line per item: "<relative name> <type>" or "ERROR <message>".
std::vector<std::string> Drain(LocalSource& s) {
  std::vector<std::string> out;
  for (const ObjectEntry& entry : Items(s)) {
    const ObjectEntry* e = &entry;
    // A failure arrives as an ordinary item in its place in the order. Its message alone is
    // printed, so the lines before it show how far the walk had come.
    if (e->error) {
      out.push_back("ERROR " + e->error.message());
      continue;
    }
    // In the trees below, plain directories give no item of their own. A "dir" line stands for a
    // link that leads to a directory, since the type is that of the link's target.
    const char* t = e->type == ObjectType::kFile        ? "file"
                    : e->type == ObjectType::kDirectory ? "dir"
                                                        : "other";
    out.push_back(RelativeName(e->url) + " " + t);
  }
  return out;
}

// GoogleTest builds a new fixture for each test, so a context or a tree changed in one test does
// not carry over to the next.
class LocalWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    // A fatal failure in SetUp keeps the test body from running. With an empty dir_, P("tree")
    // would be "/tree" and the tests would write at the root of the file system.
    ASSERT_FALSE(dir_.empty());
  }
  // Joins with "/" on every host. Expected error texts and url.path values are built with P as
  // well, while expected relative names go through R.
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  void File(const std::string& rel, const std::string& data = "x") const {
    // Makes all missing parents, so one call such as File("tree/sub/deeper/y.txt") sets up the
    // whole branch. Parents that already exist are left as they are.
    stdfs::create_directories(U8Path(P(rel)).parent_path());
    corvane::testing::WriteWholeFile(P(rel), data);
  }
  // Both names are relative to the scratch directory, the target too, not to the place of the
  // link. The target need not exist, which is how dangling links are made. `dir` says what kind of
  // target is meant, and false comes back when the link could not be made.
  bool Link(const std::string& target, const std::string& link, bool dir) const {
    return MakeSymlink(P(target), P(link), dir);
  }
  std::vector<std::string> Walk(const std::string& source) {
    auto url = ParseObjectUrl(source);
    EXPECT_TRUE(url.ok());
    LocalWalk s(ctx_, *url, *url);
    return Drain(s);
  }
  std::vector<std::string> Expand(const std::string& source) {
    auto url = ParseObjectUrl(source);
    EXPECT_TRUE(url.ok());
    LocalExpansion s(ctx_, *url);
    return Drain(s);
  }
  Context ctx_;
  corvane::testing::ScratchDir scratch_{"walk_test"};
  std::string dir_;
};

TEST_F(LocalWalkTest, PreOrderByteOrderLinksFollowedStopsAtTheDanglingLink) {
  File("tree/B.txt", "12");
  File("tree/a.txt");
  File("tree/a0.txt");
  File("tree/.hidden");
  File("tree/sub/x.txt");
  File("tree/sub/deeper/y.txt");
  File("tree/zzz.txt");  // sorts after the dangling link: never reached
  // Without links (Windows without the right to make them, Wine), the rest
  // of the tree still shows the order.
  const bool links = Link("tree/sub", "tree/link", true) &&
                     Link("tree/missing", "tree/t_dangling", false);
  // Byte order puts "." (0x2E) before "B" (0x42) before "a" (0x61). Of the two names that start
  // with "a", a.txt comes first because "." is below "0" (0x30).
  std::vector<std::string> want{
      R("tree/.hidden file"),
      R("tree/B.txt file"),
      R("tree/a.txt file"),
      R("tree/a0.txt file"),
  };
  if (links) {
    want.push_back(R("tree/link dir"));  // the link itself, then through it
    want.push_back(R("tree/link/deeper/y.txt file"));
    want.push_back(R("tree/link/x.txt file"));
  }
  // The same two files come again under their own path. Having gone through tree/link does not
  // mark tree/sub as done.
  want.push_back(R("tree/sub/deeper/y.txt file"));
  want.push_back(R("tree/sub/x.txt file"));
  if (links) {
    // "t_dangling" sorts after "sub" and before "zzz.txt", so everything up to it is still
    // delivered and the error is the last line.
    want.push_back("ERROR given object " + P("tree/t_dangling") + " not found");
  } else {
    want.push_back(R("tree/zzz.txt file"));
  }
  EXPECT_EQ(Walk(P("tree")), want);
}

TEST_F(LocalWalkTest, TrailingSeparatorLeavesTheSourceOutOfTheNames) {
  File("photos/a.jpg");
  File("photos/2024/b.jpg");
  // The separator decides whether the last element of the source is part of each name. "2024"
  // precedes "a.jpg" because digits sort below letters, not because directories go first.
  EXPECT_EQ(Walk(P("photos/")),
            (std::vector<std::string>{R("2024/b.jpg file"), R("a.jpg file")}));
  EXPECT_EQ(Walk(P("photos")),
            (std::vector<std::string>{R("photos/2024/b.jpg file"), R("photos/a.jpg file")}));
}

TEST_F(LocalWalkTest, ItemsCarryStatusAndTheirOwnPath) {
  File("d/f.bin", "hello");
  auto url = ParseObjectUrl(P("d"));
  ASSERT_TRUE(url.ok());
  // Reads the entries directly, since the text lines from Walk carry neither size nor times nor
  // the full path.
  LocalWalk s(ctx_, *url, *url);
  const std::vector<ObjectEntry> items = Items(s);
  ASSERT_EQ(items.size(), 1u);
  const ObjectEntry* e = &items[0];
  EXPECT_TRUE(e->error.ok());
  // The path keeps "/" on Windows too, unlike the relative name, so it is compared with P alone
  // and not with R.
  EXPECT_EQ(e->url.path, P("d/f.bin"));
  EXPECT_EQ(e->size, 5);
  EXPECT_EQ(e->etag, "");
  // The status the upload compares the file against once it is read.
  Result<platform::FileStat> st = platform::Stat(P("d/f.bin"));
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(e->mod_time, st->mod_time);
  EXPECT_EQ(e->change_time, st->change_time);
}

TEST_F(LocalWalkTest, EmptyTreeYieldsNothing) {
  // Two nested directories without a file: neither the root nor "inner" shows up as an item.
  stdfs::create_directories(U8Path(P("empty/inner")));
  EXPECT_TRUE(Walk(P("empty")).empty());
}

TEST_F(LocalWalkTest, LinkCycleTerminates) {
  File("loop/a/f.txt");
  if (!Link("loop", "loop/a/up", true)) GTEST_SKIP() << kNoSymlinks;
  if (!Link("loop/a", "loop/a/self", true)) GTEST_SKIP() << kNoSymlinks;
  // "self" leads to loop/a and "up" to loop, both of which the walk is inside at that moment. Each
  // link is reported once as a directory and not entered, so f.txt appears a single time.
  EXPECT_EQ(Walk(P("loop")), (std::vector<std::string>{
                                 R("loop/a/f.txt file"),
                                 R("loop/a/self dir"),
                                 R("loop/a/up dir"),
                             }));
}

TEST_F(LocalWalkTest, SiblingLinksToOneDirectoryAreEachWalked) {
  File("t/real/f");
  if (!Link("t/real", "t/l1", true)) GTEST_SKIP() << kNoSymlinks;
  // l1 leads to a directory that is not above it, so it is entered. A walk that skipped every
  // directory it had seen before would lose t/real/f here. Together with the cycle test this pins
  // the rule: only a way back to a directory still being walked is cut off.
  EXPECT_EQ(Walk(P("t")),
            (std::vector<std::string>{R("t/l1 dir"), R("t/l1/f file"), R("t/real/f file")}));
}

TEST_F(LocalWalkTest, OddNamesPassThrough) {
#ifndef _WIN32
  const std::string odd[] = {"line\nbreak", "tab\there", "\xff\xfe-invalid", std::string(250, 'n')};
#else
  // Control characters and bytes that are no UTF-8 make no Windows name.
  const std::string odd[] = {"semi;colon", "100% sure", "\xe2\x80\xae-right-to-left",
                             std::string(250, 'n')};
#endif
  for (const auto& n : odd) File("odd/" + n);
  auto got = Walk(P("odd"));
  // Both lists above hold four names. Only the count and the start of each line are checked, which
  // keeps the test independent of how the odd names sort.
  ASSERT_EQ(got.size(), 4u);
  // rfind with position 0 looks at the start of the string alone, so a result of 0 means the line
  // begins with "odd/".
  for (const auto& g : got) EXPECT_EQ(g.rfind(R("odd/"), 0), 0u) << g;
}

TEST_F(LocalWalkTest, DeepTreeIsWalked) {
  std::string rel = "deep";
  // Gives 100 levels with nothing else in them. The name below the scratch directory is 209
  // characters long: 4 for "deep", 200 for the levels and 5 for "/leaf".
  for (int i = 0; i < 100; ++i) rel += "/d";
  File(rel + "/leaf");
  auto got = Walk(P("deep"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], R(rel + "/leaf file"));
}

TEST_F(LocalWalkTest, MissingRootReportsNotFound) {
  // A missing root is no parse error: the source is accepted and the walk itself delivers the
  // failure as its one item.
  EXPECT_EQ(Walk(P("nope")),
            (std::vector<std::string>{"ERROR given object " + P("nope") + " not found"}));
}

TEST_F(LocalWalkTest, CancelledContextStopsTheWalk) {
  // Adding 100 keeps the numbers three digits wide, f100 to f149, so byte order and number order
  // agree.
  for (int i = 0; i < 50; ++i) File("many/f" + std::to_string(100 + i));
  auto url = ParseObjectUrl(P("many"));
  ASSERT_TRUE(url.ok());
  Context run;
  LocalWalk s(run, *url, *url);
  std::vector<ObjectEntry> out;
  // False means more is to come: 2 of the 50 files have been handed out, so the cancel below falls
  // in the middle of the walk.
  ASSERT_FALSE(s.Next(&out, 2));
  ASSERT_EQ(out.size(), 2u);
  run.Cancel();
  // Nothing more once the cancel has arrived: the walk ends, stopped.
  EXPECT_TRUE(s.Next(&out, 100));
  EXPECT_EQ(out.size(), 2u);
  // Next returns true for a finished walk and for a stopped one alike. end() tells the two apart.
  EXPECT_EQ(s.end(), WalkEnd::kStopped);
}

TEST_F(LocalWalkTest, AWalkLeftPartWayHoldsNothing) {
  for (int i = 0; i < 10; ++i) File("ab/f" + std::to_string(i));
  auto url = ParseObjectUrl(P("ab"));
  ASSERT_TRUE(url.ok());
  // Held by pointer so that the test can destroy the walk while 9 of its 10 files are still
  // unread.
  auto s = std::make_unique<LocalWalk>(ctx_, *url, *url);
  std::vector<ObjectEntry> out;
  ASSERT_FALSE(s->Next(&out, 1));
  s.reset();  // no thread of its own to end, nothing left waiting
  EXPECT_FALSE(ctx_.cancelled());  // the caller's context is untouched
}

TEST_F(LocalWalkTest, ExpandMatchesFilesAndWalksDirectories) {
  File("src/a.txt");
  File("src/b.log");
  File("src/dir1/x.txt");
  File("src/dir2/y.txt");
  // Each match is treated by its kind: a file becomes an item, a directory is walked and only its
  // contents are listed. Matches come in byte order.
  EXPECT_EQ(Expand(P("src/*")), (std::vector<std::string>{
                                    "a.txt file",
                                    "b.log file",
                                    R("dir1/x.txt file"),
                                    R("dir2/y.txt file"),
                                }));
  EXPECT_EQ(Expand(P("src/?.txt")), (std::vector<std::string>{"a.txt file"}));
  // `*` stays within one element.
  EXPECT_EQ(Expand(P("src/*.txt")), (std::vector<std::string>{"a.txt file"}));
}

TEST_F(LocalWalkTest, ExpandWithoutMatchReportsTheQuotedSource) {
  File("src/a.txt");
  // The pattern is quoted as the user gave it, unlike the "not found" message, which holds the
  // bare path.
  EXPECT_EQ(Expand(P("src/*.none")),
            (std::vector<std::string>{"ERROR no match found for \"" + P("src/*.none") + "\""}));
}

TEST_F(LocalWalkTest, ExpandGoesOnAfterAFailedWalkButStopsAtAFailedStatus) {
  File("e/d1/f");
  if (!Link("e/gone", "e/d1/broken", false)) GTEST_SKIP() << kNoSymlinks;
  File("e/d2/g");
  File("e/z.txt");
  // The matches are d1, d2 and z.txt. In d1 the walk fails at "broken", which sorts before "f", so
  // e/d1/f is not listed. That failure ends the walk of d1 alone, and the next matches follow.
  EXPECT_EQ(Expand(P("e/*")), (std::vector<std::string>{
                                  "ERROR given object " + P("e/d1/broken") + " not found",
                                  R("d2/g file"),
                                  "z.txt file",
                              }));
  if (!Link("e/gone", "e/c_broken", false)) GTEST_SKIP() << kNoSymlinks;
  // Here the broken link is itself a match of the pattern and sorts before d1. Its failed status
  // ends the whole expansion, so nothing of d1, d2 or z.txt follows.
  EXPECT_EQ(Expand(P("e/*")), (std::vector<std::string>{
                                  "ERROR given object " + P("e/c_broken") + " not found",
                              }));
}

// A file system of the test's own, for what this host's cannot show: shares
// (SMB, WebDAV) that give every directory the identity 0, or one and the
// same. Paths are written with "/" whatever the host's separator.
class FakeTree {
 public:
  struct Node {
    // Stays false for a link, even one that leads to a directory. A listing therefore shows a link
    // as no directory, and only stat, which follows it, tells what it leads to.
    bool dir = false;
    std::string link;  // a link: the node it leads to
  };
  // Every directory and file gets the same identity: `inode` on device 7.
  explicit FakeTree(uint64_t inode) : inode_(inode) {}
  // Adds this one node and no parents. None are needed: "/share" has no node in the test below,
  // and Resolve keeps such an element as plain text.
  void Dir(const std::string& p) { nodes_[p] = Node{true, ""}; }
  void File(const std::string& p) { nodes_[p] = Node{false, ""}; }
  void Link(const std::string& p, const std::string& to) { nodes_[p] = Node{false, to}; }

  // The three functions keep a pointer to this tree, so it must outlive the WalkFileSystem and any
  // walk that uses it, and must not be moved meanwhile.
  WalkFileSystem Fs() {
    WalkFileSystem fs;
    fs.stat = [this](const std::string& path) -> Result<platform::FileStat> {
      // Follows links before the lookup, as stat does on a real system. A link whose target has no
      // node ends in the not-exist error.
      const Node* n = Find(Resolve(Slashed(path)));
      if (!n) return Error::WithCause("stat " + path + ": no such file or directory",
                                      platform::ErrNotExist());
      platform::FileStat st;
      st.type = n->dir ? platform::FileType::kDirectory : platform::FileType::kRegular;
      st.device = 7;
      st.inode = inode_;
      return st;
    };
    fs.read_dir = [this](const std::string& path) -> Result<std::vector<platform::DirEntry>> {
      const std::string dir = Resolve(Slashed(path));
      std::vector<platform::DirEntry> out;
      for (const auto& [p, n] : nodes_) {
        // Picks direct children only. For "/share/root" (11 characters), "/share/root/sub" has "/"
        // at index 11 and none after it, so it is listed as "sub". "/share/root/sub/b.txt" has
        // another at index 15 and is left out, and a sibling such as "/share/rootx" fails at index
        // 11. The size check comes first so that index 11 exists.
        if (p.size() > dir.size() && p.compare(0, dir.size(), dir) == 0 && p[dir.size()] == '/' &&
            p.find('/', dir.size() + 1) == std::string::npos) {
          out.push_back({p.substr(dir.size() + 1), n.dir});
        }
      }
      return out;  // a map keeps them in byte order
    };
    // With all identities alike, the resolved name is what still tells directories apart:
    // "/share/root/l1" and "/share/root/other" both give "/share/root/other".
    fs.real_path = [this](const std::string& path) -> Result<std::string> {
      return Resolve(Slashed(path));
    };
    return fs;
  }

 private:
  static std::string Slashed(std::string p) {
    std::replace(p.begin(), p.end(), '\\', '/');
    return p;
  }
  const Node* Find(const std::string& p) const {
    auto it = nodes_.find(p);
    return it == nodes_.end() ? nullptr : &it->second;
  }
  // `p` with every link on the way resolved.
  std::string Resolve(const std::string& p) const {
    std::string out;
    size_t start = 0;
    while (start <= p.size()) {
      size_t end = p.find('/', start);
      if (end == std::string::npos) end = p.size();
      // Empty elements are dropped, so a trailing or doubled "/" leaves no trace. The first one is
      // kept even when empty: it is what stands before the leading "/", and the next element then
      // adds its own "/" to it.
      if (end > start || start == 0) {
        out += (start == 0 ? "" : "/") + p.substr(start, end - start);
        // Follows links to links, and the limit of 40 ends a chain that runs in a circle. A link
        // replaces all of `out`: "/share/root/sub/up/a.txt" becomes "/share/root" at "up" and then
        // "/share/root/a.txt". The target is taken as written, so it must be a full path with no
        // link among its parents.
        for (int hops = 0; hops < 40; ++hops) {
          const Node* n = Find(out);
          if (!n || n->link.empty()) break;
          out = n->link;
        }
      }
      start = end + 1;
    }
    return out;
  }

  uint64_t inode_;
  std::map<std::string, Node> nodes_;
};

// Directories that all read as one identity (0: none) are still each
// walked, and a link back up the tree still ends there.
TEST(LocalWalkSeamTest, SharesWithoutFileIdentitiesAreWalkedWhole) {
  struct Row {
    const char* what;
    uint64_t inode;
  };
  // With 42 everywhere, "sub" looks the same as the root it lies in. A cycle check that trusted
  // the identity alone would take it for a way back and leave out b.txt and c.txt.
  const Row rows[] = {{"every directory numbered 0", 0}, {"every directory numbered alike", 42}};
  for (const Row& row : rows) {
    FakeTree tree(row.inode);
    tree.Dir("/share/root");
    tree.File("/share/root/a.txt");
    tree.Dir("/share/root/sub");
    tree.File("/share/root/sub/b.txt");
    tree.Dir("/share/root/sub/deeper");
    tree.File("/share/root/sub/deeper/c.txt");
    tree.Link("/share/root/sub/up", "/share/root");     // a cycle
    tree.Link("/share/root/l1", "/share/root/other");  // a second way to one directory
    tree.Dir("/share/root/other");
    tree.File("/share/root/other/d.txt");
    const WalkFileSystem fs = tree.Fs();
    auto url = ParseObjectUrl("/share/root/");
    ASSERT_TRUE(url.ok());
    Context ctx;
    LocalWalk walk(ctx, *url, *url, fs);
    // l1 and other are both walked although they are one directory, while "up" is listed and not
    // entered because it leads back to the root. The source ends in "/", so no name starts with
    // "root".
    EXPECT_EQ(Drain(walk), (std::vector<std::string>{
                                 "a.txt file",
                                 "l1 dir",
                                 R("l1/d.txt file"),
                                 R("other/d.txt file"),
                                 R("sub/b.txt file"),
                                 R("sub/deeper/c.txt file"),
                                 R("sub/up dir"),
                             }))
        << row.what;
  }
}

}  // namespace
}  // namespace corvane::transfer
