/*
 * Builds small trees in a scratch directory, streams them through the local walk or the wildcard
 * expansion, and compares the drained items with an exact ordered list. Failures travel in the
 * stream as items, so their position among the files is checked too. Plain directories give no
 * item of their own, whereas a followed link to a directory gives one. Two tests hold the stream
 * themselves to check that its producer ends when the context is cancelled or the stream is
 * dropped.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_files.h"
#include "transfer/local_fs.h"

namespace corvane::transfer {
namespace {

namespace stdfs = std::filesystem;
using corvane::testing::kNoSymlinks;
using corvane::testing::MakeSymlink;
using corvane::testing::U8Path;

// A relative name as the host writes it: with "\" on Windows.
std::string R(std::string rel) {
#ifdef _WIN32
  // Lets the tests write their expectations with "/" on every host. Full paths inside error
  // messages are not passed through this.
  std::replace(rel.begin(), rel.end(), '/', '\\');
#endif
  return rel;
}

// One line per item: "<relative name> <type>" or "ERROR <message>".
std::vector<std::string> Drain(EntryStream& s) {
  std::vector<std::string> out;
  while (auto e = s.Next()) {
    // Draining goes on after an error, so the result shows whether the producer stopped there or
    // had more to send.
    if (e->error) {
      out.push_back("ERROR " + e->error.message());
      continue;
    }
    const char* t = e->type == ObjectType::kFile        ? "file"
                    : e->type == ObjectType::kDirectory ? "dir"
                                                        : "other";
    out.push_back(RelativeName(e->url) + " " + t);
  }
  return out;
}

class LocalWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    ASSERT_FALSE(dir_.empty());
  }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  // Makes the missing parents first, so a test can set up a whole tree by naming its files.
  void File(const std::string& rel, const std::string& data = "x") const {
    stdfs::create_directories(U8Path(P(rel)).parent_path());
    corvane::testing::WriteWholeFile(P(rel), data);
  }
  // Links hold full paths, and the target need not exist, which is how dangling links are made.
  // False means that the host allows no links, and callers must then skip or lower their
  // expectations.
  bool Link(const std::string& target, const std::string& link, bool dir) const {
    return MakeSymlink(P(target), P(link), dir);
  }
  // The source goes through ParseObjectUrl first, as a trailing separator in it changes the names
  // that come out.
  std::vector<std::string> Walk(const std::string& source) {
    auto url = ParseObjectUrl(source);
    EXPECT_TRUE(url.ok());
    auto s = StartLocalWalk(ctx_, *url);
    return Drain(*s);
  }
  std::vector<std::string> Expand(const std::string& source) {
    auto url = ParseObjectUrl(source);
    EXPECT_TRUE(url.ok());
    auto s = StartLocalExpand(ctx_, *url);
    return Drain(*s);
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
  // Order is by byte value: "." (0x2E) sorts before "B" (0x42) and "B" before "a" (0x61). "a.txt"
  // precedes "a0.txt" because "." is below "0" (0x30).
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
  want.push_back(R("tree/sub/deeper/y.txt file"));
  want.push_back(R("tree/sub/x.txt file"));
  // The walk ends at its first error, so with links the list closes here and "zzz.txt" is missing
  // from it.
  if (links) {
    want.push_back("ERROR given object " + P("tree/t_dangling") + " not found");
  } else {
    want.push_back(R("tree/zzz.txt file"));
  }
  EXPECT_EQ(Walk(P("tree")), want);
}

TEST_F(LocalWalkTest, TrailingSeparatorLeavesTheSourceOutOfTheNames) {
  File("photos/a.jpg");
  File("photos/2024/b.jpg");
  // Without the trailing separator the names begin with "photos". In both lists "2024" comes
  // first, since "2" sorts before "a".
  EXPECT_EQ(Walk(P("photos/")),
            (std::vector<std::string>{R("2024/b.jpg file"), R("a.jpg file")}));
  EXPECT_EQ(Walk(P("photos")),
            (std::vector<std::string>{R("photos/2024/b.jpg file"), R("photos/a.jpg file")}));
}

TEST_F(LocalWalkTest, ItemsCarryStatusAndTheirOwnPath) {
  File("d/f.bin", "hello");
  auto url = ParseObjectUrl(P("d"));
  ASSERT_TRUE(url.ok());
  auto s = StartLocalWalk(ctx_, *url);
  auto e = s->Next();
  ASSERT_TRUE(e.has_value());
  EXPECT_TRUE(e->error.ok());
  EXPECT_EQ(e->url.path, P("d/f.bin"));
  EXPECT_EQ(e->size, 5);
  EXPECT_EQ(e->etag, "");
  // One file gives one item, then the end of the stream; the directory "d" is not announced.
  EXPECT_FALSE(s->Next().has_value());
}

TEST_F(LocalWalkTest, EmptyTreeYieldsNothing) {
  stdfs::create_directories(U8Path(P("empty/inner")));
  EXPECT_TRUE(Walk(P("empty")).empty());
}

TEST_F(LocalWalkTest, LinkCycleTerminates) {
  File("loop/a/f.txt");
  if (!Link("loop", "loop/a/up", true)) GTEST_SKIP() << kNoSymlinks;
  if (!Link("loop/a", "loop/a/self", true)) GTEST_SKIP() << kNoSymlinks;
  // "up" leads to "loop" and "self" to "loop/a", both of which are being walked when the link is
  // met. Such a link is listed once as a directory and not entered, otherwise the walk would not
  // end.
  EXPECT_EQ(Walk(P("loop")), (std::vector<std::string>{
                                 R("loop/a/f.txt file"),
                                 R("loop/a/self dir"),
                                 R("loop/a/up dir"),
                             }));
}

TEST_F(LocalWalkTest, SiblingLinksToOneDirectoryAreEachWalked) {
  File("t/real/f");
  if (!Link("t/real", "t/l1", true)) GTEST_SKIP() << kNoSymlinks;
  // "l1" and "real" are the same directory, yet "f" appears under both. Cycle protection therefore
  // must not skip a directory just because it was visited earlier; what matters is whether the
  // walk is still inside it.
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
  // Exactly four items for four files: a line break in a name must not split or lose one. Order
  // and full names are not compared, just the leading directory.
  ASSERT_EQ(got.size(), 4u);
  for (const auto& g : got) EXPECT_EQ(g.rfind(R("odd/"), 0), 0u) << g;
}

TEST_F(LocalWalkTest, DeepTreeIsWalked) {
  std::string rel = "deep";
  // The relative path grows to 4 + 100 * 2 = 204 bytes before the leaf is added. The hundred
  // directories on the way yield no items.
  for (int i = 0; i < 100; ++i) rel += "/d";
  File(rel + "/leaf");
  auto got = Walk(P("deep"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], R(rel + "/leaf file"));
}

TEST_F(LocalWalkTest, MissingRootReportsNotFound) {
  // A missing root does not stop the stream from being started; the failure arrives as its one
  // item.
  EXPECT_EQ(Walk(P("nope")),
            (std::vector<std::string>{"ERROR given object " + P("nope") + " not found"}));
}

TEST_F(LocalWalkTest, CancelledContextStopsTheProducer) {
  for (int i = 0; i < 50; ++i) File("many/f" + std::to_string(100 + i));
  auto url = ParseObjectUrl(P("many"));
  ASSERT_TRUE(url.ok());
  // A context of its own, so that cancelling it leaves the fixture's untouched.
  Context run;
  auto s = StartLocalWalk(run, *url);
  // Two items are taken first, so the cancel hits a walk under way. 48 of the 50 files are still
  // to come, which makes a producer that ignores it easy to tell apart.
  ASSERT_TRUE(s->Next().has_value());
  ASSERT_TRUE(s->Next().has_value());
  run.Cancel();
  // At most the one item already on offer when the cancel arrived gets
  // through; then the stream ends.
  int after = 0;
  while (s->Next()) ++after;
  EXPECT_LE(after, 1);
}

TEST_F(LocalWalkTest, AbandonedStreamEndsItsProducer) {
  for (int i = 0; i < 10; ++i) File("ab/f" + std::to_string(i));
  auto url = ParseObjectUrl(P("ab"));
  ASSERT_TRUE(url.ok());
  auto s = StartLocalWalk(ctx_, *url);
  // Nine files are left after this one, so the producer still has items to hand over when the
  // stream goes away.
  ASSERT_TRUE(s->Next().has_value());
  s.reset();  // must not hang on the producer waiting to hand over
  EXPECT_FALSE(ctx_.cancelled());  // the caller's context is untouched
}

TEST_F(LocalWalkTest, ExpandMatchesFilesAndWalksDirectories) {
  File("src/a.txt");
  File("src/b.log");
  File("src/dir1/x.txt");
  File("src/dir2/y.txt");
  // A matching file is named by its last element alone. A matching directory is walked, and its
  // name leads the names of the files in it.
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
  EXPECT_EQ(Expand(P("src/*.none")),
            (std::vector<std::string>{"ERROR no match found for \"" + P("src/*.none") + "\""}));
}

TEST_F(LocalWalkTest, ExpandGoesOnAfterAFailedWalkButStopsAtAFailedStatus) {
  File("e/d1/f");
  if (!Link("e/gone", "e/d1/broken", false)) GTEST_SKIP() << kNoSymlinks;
  File("e/d2/g");
  File("e/z.txt");
  // "broken" sorts before "f", so the walk of "d1" ends before reaching "f". That costs just this
  // one match: "d2" and "z.txt" still follow.
  EXPECT_EQ(Expand(P("e/*")), (std::vector<std::string>{
                                  "ERROR given object " + P("e/d1/broken") + " not found",
                                  R("d2/g file"),
                                  "z.txt file",
                              }));
  // "c_broken" is itself a match and sorts before "d1". Its status cannot be read, and this ends
  // the whole expansion, so not even "z.txt" is reported.
  if (!Link("e/gone", "e/c_broken", false)) GTEST_SKIP() << kNoSymlinks;
  EXPECT_EQ(Expand(P("e/*")), (std::vector<std::string>{
                                  "ERROR given object " + P("e/c_broken") + " not found",
                              }));
}

}  // namespace
}  // namespace corvane::transfer
