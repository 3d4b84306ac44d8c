/*
 * Checks how a download gets its place on disk and how local sources are examined, against real
 * files in a scratch directory. A download is created under a temporary name beside its target,
 * written at offsets, and then either renamed over the target or discarded. Tests therefore list
 * the directory afterwards, since a leftover temporary file is as much a failure as wrong content.
 * The directories on the way come from MakeDirectories or from a MadeDirectories registry, which
 * remembers what it met and so has to be shared by the calls of one run. Status and open calls
 * cover the reading side, including the error texts users see.
 */
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host_files.h"
#include "transfer/local_fs.h"
#include "transfer/made_directories.h"

namespace corvane::transfer {
namespace {

namespace stdfs = std::filesystem;
using corvane::testing::U8;
using corvane::testing::U8Path;

// The last element of `path`, and everything before it.
std::string FileName(const std::string& path) { return U8(U8Path(path).filename()); }
// Stays a path, so comparisons go element by element and the kind of separator does not matter.
stdfs::path ParentOf(const std::string& path) { return U8Path(path).parent_path(); }

// The test framework builds a new fixture for each test, so each one starts with a scratch
// directory of its own and exact listings of it are possible.
class LocalFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    ASSERT_FALSE(dir_.empty());
  }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  std::string ReadAll(const std::string& path) const {
    return corvane::testing::ReadWholeFile(path);
  }
  // Lists one level, directories included. Sorting is needed because the order of directory
  // entries is unspecified.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::directory_iterator(U8Path(dir_))) {
      out.push_back(U8(e.path().filename()));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  corvane::testing::ScratchDir scratch_{"files_test"};
  std::string dir_;
};

// An empty string is refused, so a name without a number fails the check instead of passing it
// vacuously.
bool AllDigits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

TEST_F(LocalFilesTest, DownloadFileSitsBesideTheTargetWithADecimalSuffix) {
  auto f = CreateDownloadFile(P("report.pdf"), dir_);
  ASSERT_TRUE(f.ok()) << f.error().message();
  const std::string name = FileName(f->path());
  EXPECT_EQ(ParentOf(f->path()), U8Path(dir_));
  ASSERT_EQ(name.rfind("report.pdf", 0), 0u) << name;
  // "report.pdf" is 10 characters long, and what follows it must be the number alone.
  const std::string number = name.substr(10);
  ASSERT_TRUE(AllDigits(number)) << name;
  // The largest unsigned 32-bit value, which has 10 digits; the name-length test further down
  // relies on that width.
  EXPECT_LE(std::stoull(number), 4294967295ull);
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(f->path().c_str(), &st), 0);
  // The rename at the end keeps the temporary file's mode, so this is the mode the finished
  // download will have.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
}

TEST_F(LocalFilesTest, TheNumberReplacesTheLastStar) {
#ifdef _WIN32
  GTEST_SKIP() << "a Windows file name cannot hold \"*\"";
#endif
  auto f = CreateDownloadFile(P("a*b*c.txt"), dir_);
  ASSERT_TRUE(f.ok()) << f.error().message();
  const std::string name = FileName(f->path());
  // "a*b*c.txt" becomes "a*b", the number, then "c.txt": the first star stays in the name.
  ASSERT_EQ(name.rfind("a*b", 0), 0u) << name;
  // 3 characters in front, at least one digit and 5 behind. Checked first, because the substr
  // calls below depend on this length.
  ASSERT_GE(name.size(), 9u);
  ASSERT_EQ(name.substr(name.size() - 5), "c.txt") << name;
  EXPECT_TRUE(AllDigits(name.substr(3, name.size() - 8))) << name;
}

TEST_F(LocalFilesTest, ConcurrentCreationsForOneTargetNeverCollide) {
  constexpr int kThreads = 2;
  constexpr int kEach = 200;
  std::mutex mu;
  std::set<std::string> paths;
  std::vector<DownloadFile> files;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kEach; ++i) {
        auto f = CreateDownloadFile(P("same.bin"), dir_);
        // An ASSERT inside the lambda ends just this thread's work; the counts after the join then
        // fail as well.
        ASSERT_TRUE(f.ok()) << f.error().message();
        // Taken after the file is created, so that the creations themselves race and the lock
        // protects just the two containers.
        std::lock_guard lock(mu);
        paths.insert(f->path());
        // Kept until the test ends, so the files of earlier rounds are still held while new names
        // are chosen.
        files.push_back(std::move(f.value()));
      }
    });
  }
  for (auto& t : threads) t.join();
  // 2 threads with 200 files each make 400 distinct paths, and the same number must be in the
  // directory.
  EXPECT_EQ(paths.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(Names().size(), static_cast<size_t>(kThreads * kEach));
}

TEST_F(LocalFilesTest, FinishReplacesTheTargetOnlyAtTheEnd) {
  { std::ofstream(P("q1.pdf")) << "old"; }
  auto f = CreateDownloadFile(P("q1.pdf"), dir_);
  ASSERT_TRUE(f.ok());
  // Ranges arrive out of order and from several threads.
  std::thread t1([&] { EXPECT_TRUE(f->file.WriteAt(5, "world").ok()); });
  std::thread t2([&] { EXPECT_TRUE(f->file.WriteAt(0, "hello").ok()); });
  t1.join();
  t2.join();
  // Both writes went to the temporary file, so a reader of the target still sees the old content
  // until the rename.
  EXPECT_EQ(ReadAll(P("q1.pdf")), "old");
  ASSERT_TRUE(FinishDownloadFile(std::move(f.value())).ok());
  EXPECT_EQ(ReadAll(P("q1.pdf")), "helloworld");
  EXPECT_EQ(Names(), std::vector<std::string>{"q1.pdf"});
}

// The object has failed; its bytes have nowhere to go, and nothing of it
// stays behind.
TEST_F(LocalFilesTest, FailedRenameDeletesTheTemporaryFile) {
  stdfs::create_directories(U8Path(P("target/inner")));  // a non-empty directory in the way
  auto f = CreateDownloadFile(P("target"), dir_);
  ASSERT_TRUE(f.ok());
  // Saved now because FinishDownloadFile takes the file over by move.
  const std::string tmp = f->path();
  Error err = FinishDownloadFile(std::move(f.value()));
  ASSERT_FALSE(err.ok());
  // The comparison stops before the system's reason, which differs between platforms.
  EXPECT_EQ(err.message().rfind("rename " + tmp + " " + P("target") + ": ", 0), 0u)
      << err.message();
  EXPECT_FALSE(stdfs::exists(U8Path(tmp)));
  EXPECT_EQ(Names(), std::vector<std::string>{"target"});
}

TEST_F(LocalFilesTest, DiscardLeavesNothingBehind) {
  auto f = CreateDownloadFile(P("x.bin"), dir_);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f->file.WriteAt(0, "partial").ok());
  // Bytes have already been written, so this covers an interrupted download and not just an unused
  // file.
  EXPECT_TRUE(DiscardDownloadFile(std::move(f.value())).ok());
  EXPECT_TRUE(Names().empty());
}

TEST_F(LocalFilesTest, CreateInAMissingDirectoryFailsWithTheSystemMessage) {
  // Creating a download does not create the directories above it; the caller has to make them
  // first.
  auto f = CreateDownloadFile(P("nodir/x.bin"), dir_);
  ASSERT_FALSE(f.ok());
  EXPECT_NE(f.error().message().find("no such file or directory"), std::string::npos)
      << f.error().message();
}

TEST_F(LocalFilesTest, MakeDirectoriesUsesModeUnderTheUmask) {
#ifndef _WIN32
  // The umask belongs to the whole process, so it is put back right after the call and before an
  // ASSERT could leave the test.
  const mode_t old = ::umask(027);
#endif
  Error err = MakeDirectories(P("dl/sub/deeper"));
#ifndef _WIN32
  ::umask(old);
#endif
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_TRUE(stdfs::is_directory(U8Path(P("dl/sub/deeper"))));
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(P("dl/sub").c_str(), &st), 0);
  // 0777 with the bits of 027 removed is 0750. The directory checked is one in the middle of the
  // path, so the mode holds for parents too.
  EXPECT_EQ(st.st_mode & 0777, 0750u);
#endif
  // A directory that already exists counts as success.
  EXPECT_TRUE(MakeDirectories(P("dl/sub")).ok());
  { std::ofstream(P("dl/file")) << "x"; }
  // A plain file where a parent should be cannot be passed through and is reported, not replaced.
  Error blocked = MakeDirectories(P("dl/file/inner"));
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.message().find("not a directory"), std::string::npos) << blocked.message();
}

TEST_F(LocalFilesTest, LocalStatus) {
  { std::ofstream(P("f.txt")) << "abc"; }
  stdfs::create_directory(U8Path(P("d")));
  struct Case {
    std::string path;
    ObjectType type;
    int64_t size;
  };
  std::vector<Case> cases = {{P("f.txt"), ObjectType::kFile, 3}};
  // The link is reported as the file it points to, with that file's size of 3, while the URL keeps
  // the link's own path. The case is added just where a link could be made.
  if (corvane::testing::MakeSymlink(P("f.txt"), P("l"))) cases.push_back({P("l"), ObjectType::kFile, 3});
  for (const auto& c : cases) {
    auto e = LocalStatus(LocalUrl(c.path));
    ASSERT_TRUE(e.ok()) << c.path;
    EXPECT_EQ(e->type, c.type);
    EXPECT_EQ(e->size, c.size);
    EXPECT_EQ(e->url.path, c.path);
    EXPECT_EQ(e->etag, "");
    EXPECT_EQ(e->storage_class, "");
  }
  auto d = LocalStatus(LocalUrl(P("d")));
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->type, ObjectType::kDirectory);

  auto missing = LocalStatus(LocalUrl(P("missing")));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "given object " + P("missing") + " not found");
  // Callers can recognise a missing object by this mark without comparing texts.
  EXPECT_TRUE(missing.error().Is(ErrObjectNotFound()));

  // A file where a directory is expected is not "not found".
  auto notdir = LocalStatus(LocalUrl(P("f.txt/x")));
  ASSERT_FALSE(notdir.ok());
  EXPECT_FALSE(notdir.error().Is(ErrObjectNotFound()));
  EXPECT_EQ(notdir.error().message(), "stat " + P("f.txt/x") + ": not a directory");
}

TEST_F(LocalFilesTest, OverlongAndOddPathsFailCleanly) {
  // The first name exceeds the usual 255 bytes for one element, the second also Linux's 4096 for a
  // whole path, and the third mixes a byte that is not UTF-8 with a line feed and a control
  // character.
  const std::string paths[] = {P(std::string(300, 'n')), P(std::string(5000, 'd')),
                               P("bad\xff\nname\x01")};
  for (const auto& p : paths) {
    auto e = LocalStatus(LocalUrl(p));
    EXPECT_FALSE(e.ok());
    EXPECT_FALSE(OpenLocalFile(p).ok());
    EXPECT_FALSE(CreateDownloadFile(p + "/x", p).ok());
  }
  auto e = LocalStatus(LocalUrl(P(std::string(300, 'n'))));
  EXPECT_NE(e.error().message().find("file name too long"), std::string::npos)
      << e.error().message();
}

// Every file and directory under the test directory, relative to it.
std::vector<std::string> Tree(const std::string& root) {
  std::vector<std::string> out;
  for (const auto& e : stdfs::recursive_directory_iterator(U8Path(root))) {
    // The generic form uses forward slashes on Windows too, so one expected list serves all
    // platforms.
    const std::u8string rel = stdfs::relative(e.path(), U8Path(root)).generic_u8string();
    out.emplace_back(rel.begin(), rel.end());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(LocalFilesTest, NoTemporaryFileIsEverMadeOutsideTheDestination) {
  stdfs::create_directories(U8Path(P("dl/sub")));
  const std::string dl = P("dl");
  // Paths that are the destination itself or lie outside it, however spelt.
  const std::string refused[] = {dl,           dl + "/",          dl + "/.",
                                 dl + "/x/..", dl + "/sub/../..", dl + "/./sub/..",
                                 dl + "/../y", dl + "/../dl2/y",  P("elsewhere"),
                                 "/",          "relative/y"};
  // Paths are judged by where they end: "dl/x/.." is dl itself although x does not exist, and
  // "dl/sub/../.." is its parent. "dl/../dl2/y" ends in a sibling whose name also starts with
  // "dl", which a plain comparison of leading text would let through.
  for (const std::string& path : refused) {
    auto f = CreateDownloadFile(path, dl);
    ASSERT_FALSE(f.ok()) << path << " gave " << f->path();
    EXPECT_TRUE(f.error().Is(ErrNameLeavesDirectory())) << path;
    EXPECT_EQ(f.error().message(),
              "temporary file for \"" + path + "\" would be created outside of \"" + dl + "\"");
  }
  // The refusals came before anything was created, so the tree is as it was set up.
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"dl", "dl/sub"}));

  // A spelling that still ends inside is fine, and lands where it points.
  auto inside = CreateDownloadFile(dl + "/sub/../a", dl);
  ASSERT_TRUE(inside.ok()) << inside.error().message();
  // "dl/sub/../a" ends in dl, so the temporary file belongs there and not in sub.
  EXPECT_EQ(ParentOf(inside->path()), U8Path(dl));
}

TEST_F(LocalFilesTest, OverlongTemporaryNamesAreShortenedBesideTheTarget) {
  std::string accents;
  for (int i = 0; i < 125; ++i) accents += "\xc3\xa9";  // 250 bytes of "é"
  // A file name may have 255 bytes and the number up to 10 digits, so 245 + 10 just fits. At 250,
  // a 10-digit number would make 260 and the name has to give up 5 bytes.
  std::vector<std::string> names = {
      std::string(245, 'a'),  // fits with any number: nothing is cut
      std::string(250, 'b'),
      std::string(255, 'c'),  // the longest name the file system takes
      accents,                // cut between characters, never inside one
  };
#ifndef _WIN32
  names.push_back(std::string(248, 'd') + "*.txt");  // no "*" in a Windows name
#endif
  for (const std::string& name : names) {
    auto f = CreateDownloadFile(P(name), dir_);
    ASSERT_TRUE(f.ok()) << name.size() << ": " << f.error().message();
    EXPECT_EQ(ParentOf(f->path()), U8Path(dir_));
    const std::string tmp = FileName(f->path());
    EXPECT_LE(tmp.size(), 255u);
    // Counts the digits at the end: in "aaa123" the last other character is at index 2, so 6 - 2 -
    // 1 = 3.
    const size_t digits = tmp.size() - tmp.find_last_not_of("0123456789") - 1;
    ASSERT_GE(digits, 1u) << tmp;
    const std::string head = tmp.substr(0, tmp.size() - digits);
    if (name.find('*') == std::string::npos) {
      EXPECT_EQ(name.compare(0, head.size(), head), 0) << tmp;
      // Cutting is allowed just when the name and its number do not fit together.
      if (name.size() + digits <= 255) {
        EXPECT_EQ(head, name);
      }
    }
    if (name == accents) {
      // The character takes two bytes, so an odd length would mean that half of one was left at
      // the cut.
      EXPECT_EQ(head.size() % 2, 0u) << "cut inside a character: " << tmp;
    }
    ASSERT_TRUE(f->file.WriteAt(0, "content").ok());
    ASSERT_TRUE(FinishDownloadFile(std::move(f.value())).ok());
    // The shortening affects the temporary name alone; the finished file has the full one.
    EXPECT_EQ(ReadAll(P(name)), "content");
    EXPECT_EQ(Names(), std::vector<std::string>{name});
    // Removed so that the listing in the next round holds one name again.
    stdfs::remove(U8Path(P(name)));
  }

  // A name the file system cannot hold at all fails before any byte moves.
  auto f = CreateDownloadFile(P(std::string(256, 'e')), dir_);
  // 256 is one byte too long for the target. The shortened temporary name would fit, so without a
  // check at creation the failure would not show until the rename, after the whole download.
  ASSERT_FALSE(f.ok());
  EXPECT_NE(f.error().message().find("file name too long"), std::string::npos)
      << f.error().message();
  EXPECT_TRUE(Names().empty());
}

TEST_F(LocalFilesTest, OpenLocalFileIsReadOnly) {
  { std::ofstream(P("r.txt")) << "data"; }
  auto f = OpenLocalFile(P("r.txt"));
  ASSERT_TRUE(f.ok());
  EXPECT_FALSE(f->WriteAt(0, "x").ok());
  char buf[8];
  auto n = f->Read(buf, sizeof buf);
  ASSERT_TRUE(n.ok());
  // The string is built from the returned count, as the 8-byte buffer is not filled and has no
  // terminator.
  EXPECT_EQ(std::string(buf, *n), "data");
  auto missing = OpenLocalFile(P("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + P("none") + ": no such file or directory");
}

// A failure is not remembered: once what stood in the way is gone, the
// next object's directories are made.
TEST_F(LocalFilesTest, MadeDirectoriesRemembersOnlyWhatItMade) {
  MadeDirectories made;
  { std::ofstream(U8Path(P("a"))) << "x"; }
  // "a" is a file here, so "a/b" cannot be made. The same registry is used for the next attempt,
  // which would fail if it had kept this result.
  EXPECT_FALSE(made.Make(P("a/b")).ok());
  stdfs::remove(U8Path(P("a")));
  ASSERT_TRUE(made.Make(P("a/b")).ok());
  EXPECT_TRUE(stdfs::is_directory(U8Path(P("a/b"))));
  // Asking again for a directory that is already remembered succeeds as well.
  ASSERT_TRUE(made.Make(P("a/b")).ok());
}

// What a copy's downloads find on the way to their directories: a link in
// the place of a directory the run made or found is refused, a link the run
// meets first is followed, and it may not lead elsewhere later.
TEST_F(LocalFilesTest, ReachingADirectoryRefusesLinksPutInThePlaceOfDirectories) {
  stdfs::create_directories(U8Path(P("dl/found")));
  stdfs::create_directories(U8Path(P("outside")));
  stdfs::create_directories(U8Path(P("mine")));
  stdfs::create_directories(U8Path(P("mine2")));
  if (!corvane::testing::MakeSymlink(P("mine"), P("dl/link"), true)) {
    GTEST_SKIP() << corvane::testing::kNoSymlinks;
  }
  const std::string dl = P("dl");
  MadeDirectories dirs;
  // Covers the ways a directory can be met first: "made" does not exist and is created by Reach,
  // "found" was there before, and "link" is the user's own link to mine.
  for (const char* place : {"made", "found", "link"}) {
    auto dir = dirs.Reach(dl, {place, "deeper"}, true);
    ASSERT_TRUE(dir.ok()) << place << ": " << dir.error().message();
    // The path keeps the spelling through the link, although the directory itself is created in
    // mine.
    EXPECT_EQ((*dir)->path(), dl + "/" + place + "/deeper");
  }
  EXPECT_TRUE(stdfs::is_directory(U8Path(P("mine/deeper"))));
  // Each place swapped: a directory for a link to elsewhere, the user's
  // link for one that leads elsewhere.
  for (const char* place : {"made", "found"}) {
    // The real directory is moved aside with its content and a link to outside takes its name, so
    // a lookup by path alone would notice nothing.
    stdfs::rename(U8Path(dl + "/" + place), U8Path(P(std::string("moved-") + place)));
    ASSERT_TRUE(corvane::testing::MakeSymlink(P("outside"), dl + "/" + place, true));
  }
  stdfs::remove(U8Path(dl + "/link"));
  ASSERT_TRUE(corvane::testing::MakeSymlink(P("mine2"), dl + "/link", true));
  const std::pair<const char*, const char*> refused[] = {
      {"made", "a link now stands where this download found a directory"},
      {"found", "a link now stands where this download found a directory"},
      {"link", "the link leads elsewhere than when this download first followed it"},
  };
  for (const auto& [place, why] : refused) {
    auto dir = dirs.Reach(dl, {place, "deeper"}, true);
    ASSERT_FALSE(dir.ok()) << place;
    // The message names the swapped element and not "deeper" below it: the walk stops at the link.
    EXPECT_EQ(dir.error().message(), "open " + dl + "/" + place + ": " + why);
    EXPECT_TRUE(dir.error().Is(ErrLinkSwapped()));
    // The path-based way in is refused as well.
    auto f = CreateDownloadFile(dl + "/" + place + "/x.txt", dl, &dirs);
    EXPECT_TRUE(f.error().Is(ErrLinkSwapped())) << place;
  }
  // No "deeper" was created behind the swapped links, so the refusal came before anything was
  // written there.
  EXPECT_TRUE(stdfs::is_empty(U8Path(P("outside"))));
  EXPECT_TRUE(stdfs::is_empty(U8Path(P("mine2"))));
  // A registry of its own has not met them before: the links are followed.
  MadeDirectories fresh;
  EXPECT_TRUE(fresh.Reach(dl, {"made"}, false).ok());
}

}  // namespace
}  // namespace corvane::transfer
