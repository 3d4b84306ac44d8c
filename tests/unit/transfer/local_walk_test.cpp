#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "transfer/local_fs.h"

namespace corvane::transfer {
namespace {

namespace stdfs = std::filesystem;

// One line per item: "<relative name> <type>" or "ERROR <message>".
std::vector<std::string> Drain(EntryStream& s) {
  std::vector<std::string> out;
  while (auto e = s.Next()) {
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
    std::string tmpl = (stdfs::temp_directory_path() / "walk_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { stdfs::remove_all(dir_); }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  void File(const std::string& rel, const std::string& data = "x") const {
    stdfs::create_directories(stdfs::path(P(rel)).parent_path());
    std::ofstream(P(rel), std::ios::binary) << data;
  }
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
  stdfs::create_directory_symlink(P("tree/sub"), P("tree/link"));
  stdfs::create_symlink(P("tree/missing"), P("tree/t_dangling"));

  EXPECT_EQ(Walk(P("tree")), (std::vector<std::string>{
                                 "tree/.hidden file",
                                 "tree/B.txt file",
                                 "tree/a.txt file",
                                 "tree/a0.txt file",
                                 "tree/link dir",  // the link itself, then through it
                                 "tree/link/deeper/y.txt file",
                                 "tree/link/x.txt file",
                                 "tree/sub/deeper/y.txt file",
                                 "tree/sub/x.txt file",
                                 "ERROR given object " + P("tree/t_dangling") + " not found",
                             }));
}

TEST_F(LocalWalkTest, TrailingSeparatorLeavesTheSourceOutOfTheNames) {
  File("photos/a.jpg");
  File("photos/2024/b.jpg");
  EXPECT_EQ(Walk(P("photos/")),
            (std::vector<std::string>{"2024/b.jpg file", "a.jpg file"}));
  EXPECT_EQ(Walk(P("photos")),
            (std::vector<std::string>{"photos/2024/b.jpg file", "photos/a.jpg file"}));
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
  EXPECT_FALSE(s->Next().has_value());
}

TEST_F(LocalWalkTest, EmptyTreeYieldsNothing) {
  stdfs::create_directories(P("empty/inner"));
  EXPECT_TRUE(Walk(P("empty")).empty());
}

TEST_F(LocalWalkTest, LinkCycleTerminates) {
  File("loop/a/f.txt");
  stdfs::create_directory_symlink(P("loop"), P("loop/a/up"));
  stdfs::create_directory_symlink(P("loop/a"), P("loop/a/self"));
  EXPECT_EQ(Walk(P("loop")), (std::vector<std::string>{
                                 "loop/a/f.txt file",
                                 "loop/a/self dir",
                                 "loop/a/up dir",
                             }));
}

TEST_F(LocalWalkTest, SiblingLinksToOneDirectoryAreEachWalked) {
  File("t/real/f");
  stdfs::create_directory_symlink(P("t/real"), P("t/l1"));
  EXPECT_EQ(Walk(P("t")), (std::vector<std::string>{"t/l1 dir", "t/l1/f file", "t/real/f file"}));
}

TEST_F(LocalWalkTest, OddNamesPassThrough) {
  const std::string odd[] = {"line\nbreak", "tab\there", "\xff\xfe-invalid", std::string(250, 'n')};
  for (const auto& n : odd) File("odd/" + n);
  auto got = Walk(P("odd"));
  ASSERT_EQ(got.size(), 4u);
  for (const auto& g : got) EXPECT_EQ(g.rfind("odd/", 0), 0u) << g;
}

TEST_F(LocalWalkTest, DeepTreeIsWalked) {
  std::string rel = "deep";
  for (int i = 0; i < 100; ++i) rel += "/d";
  File(rel + "/leaf");
  auto got = Walk(P("deep"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], rel + "/leaf file");
}

TEST_F(LocalWalkTest, MissingRootReportsNotFound) {
  EXPECT_EQ(Walk(P("nope")),
            (std::vector<std::string>{"ERROR given object " + P("nope") + " not found"}));
}

TEST_F(LocalWalkTest, CancelledContextStopsTheProducer) {
  for (int i = 0; i < 50; ++i) File("many/f" + std::to_string(100 + i));
  auto url = ParseObjectUrl(P("many"));
  ASSERT_TRUE(url.ok());
  Context run;
  auto s = StartLocalWalk(run, *url);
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
  ASSERT_TRUE(s->Next().has_value());
  s.reset();  // must not hang on the producer waiting to hand over
  EXPECT_FALSE(ctx_.cancelled());  // the caller's context is untouched
}

TEST_F(LocalWalkTest, ExpandMatchesFilesAndWalksDirectories) {
  File("src/a.txt");
  File("src/b.log");
  File("src/dir1/x.txt");
  File("src/dir2/y.txt");
  EXPECT_EQ(Expand(P("src/*")), (std::vector<std::string>{
                                    "a.txt file",
                                    "b.log file",
                                    "dir1/x.txt file",
                                    "dir2/y.txt file",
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
  stdfs::create_symlink(P("e/gone"), P("e/d1/broken"));
  File("e/d2/g");
  File("e/z.txt");
  EXPECT_EQ(Expand(P("e/*")), (std::vector<std::string>{
                                  "ERROR given object " + P("e/d1/broken") + " not found",
                                  "d2/g file",
                                  "z.txt file",
                              }));
  stdfs::create_symlink(P("e/gone"), P("e/c_broken"));
  EXPECT_EQ(Expand(P("e/*")), (std::vector<std::string>{
                                  "ERROR given object " + P("e/c_broken") + " not found",
                              }));
}

}  // namespace
}  // namespace corvane::transfer
