#include "platform/fs.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "host_files.h"

namespace corvane::platform {
namespace {

namespace stdfs = std::filesystem;
using corvane::testing::kNoSymlinks;
using corvane::testing::MakeSymlink;
using corvane::testing::U8Path;

// GoogleTest builds a new fixture object for each test, so scratch_ and dir_ are not carried over
// from one test to the next.
class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    // A fatal failure in SetUp keeps the test body from running. With an empty dir_, P("f") would
    // be "/f", outside the scratch directory.
    ASSERT_FALSE(dir_.empty());
  }
  // Joins with "/" on Windows too and does not tidy the result; the expected messages are built
  // from this exact string.
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  void Write(const std::string& rel, const std::string& data) const {
    corvane::testing::WriteWholeFile(P(rel), data);
  }
  std::string ReadAll(const std::string& rel) const {
    return corvane::testing::ReadWholeFile(P(rel));
  }
  void MakeDir(const std::string& rel) const { stdfs::create_directories(U8Path(P(rel))); }
  // exists() follows links, so a link whose target is missing also counts as gone.
  bool Gone(const std::string& rel) const { return !stdfs::exists(U8Path(P(rel))); }

  corvane::testing::ScratchDir scratch_{"fs_test"};
  std::string dir_;
};

// The bytes the file system has set aside for `path`.
int64_t Allocated(const std::string& path) {
#ifdef _WIN32
  // Asks for attributes only, since the test calls this while it still has the file open for
  // writing.
  HANDLE h = CreateFileW(U8Path(path).wstring().c_str(), FILE_READ_ATTRIBUTES, 7, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  // A failure gives -1, which the check for a taken reservation reads as no room set aside.
  if (h == INVALID_HANDLE_VALUE) return -1;
  FILE_STANDARD_INFO info{};
  const bool ok = GetFileInformationByHandleEx(h, FileStandardInfo, &info, sizeof info);
  CloseHandle(h);
  return ok ? info.AllocationSize.QuadPart : -1;
#else
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  // st_blocks counts units of 512 bytes on the usual systems, whatever the file's size says: 8
  // blocks are 4096 bytes. That is how room beyond the end of the file becomes visible.
  return static_cast<int64_t>(st.st_blocks) * 512;
#endif
}

TEST_F(FsTest, ReadDirIsSortedByBytesAndKeepsHiddenEntries) {
  // Written out of order, so that a listing in order of creation would not pass by luck.
  for (const char* n : {"a0", "B.txt", "a.txt", ".hidden", "a"}) Write(n, "x");
  MakeDir("sub");
  const bool link = MakeSymlink(P("sub"), P("link"), true);
  auto entries = ReadDir(dir_);
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  std::vector<std::string> names;
  for (const auto& e : *entries) names.push_back(e.name);
  // Byte order puts '.' (0x2E) before '0' (0x30), capitals before small letters, and a name before
  // its own extensions: hence "a", "a.txt", "a0".
  std::vector<std::string> want{".hidden", "B.txt", "a", "a.txt", "a0"};
  if (link) want.push_back("link");
  want.push_back("sub");
  EXPECT_EQ(names, want);
  // The entry itself decides is_dir: a link to a directory is not one.
  if (link) {
    // Five plain files sort before "link", so it sits at index 5 when it could be made.
    EXPECT_FALSE((*entries)[5].is_dir);
  }
  EXPECT_TRUE(entries->back().is_dir);
}

TEST_F(FsTest, StatFollowsLinksAndLstatDoesNot) {
  // The five bytes give the target a size that can be told from the link's own.
  Write("f", "hello");
  if (!MakeSymlink(P("f"), P("l"))) GTEST_SKIP() << kNoSymlinks;
  auto st = Stat(P("l"));
  ASSERT_TRUE(st.ok());
  EXPECT_EQ(st->type, FileType::kRegular);
  EXPECT_EQ(st->size, 5);
  auto lst = Lstat(P("l"));
  ASSERT_TRUE(lst.ok());
  EXPECT_EQ(lst->type, FileType::kSymlink);
}

TEST_F(FsTest, TheChangeTimeMovesEvenWhenTheModificationTimeIsSetBack) {
  // A file rewritten in place with its size kept and its modification time
  // set back (as copying tools do) still shows, through a handle opened
  // before, that it changed.
  Write("f", "hello");
  // A time in whole seconds, which every host sets exactly.
  const auto old_mtime = std::chrono::floor<std::chrono::seconds>(
      stdfs::last_write_time(U8Path(P("f"))) - std::chrono::hours(1));
  stdfs::last_write_time(U8Path(P("f")), old_mtime);
  Result<File> f = OpenForReading(P("f"));
  ASSERT_TRUE(f.ok()) << f.error().message();
  Result<FileStat> before = f->Stat();
  ASSERT_TRUE(before.ok());
  EXPECT_NE(before->change_time, std::chrono::system_clock::time_point());
  Result<FileStat> after = before;
  // The file system's clock may tick coarsely: write until it has moved.
  for (int i = 0; i < 200 && after->change_time == before->change_time; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    Write("f", "jello");
    stdfs::last_write_time(U8Path(P("f")), old_mtime);
    after = f->Stat();
    ASSERT_TRUE(after.ok());
  }
  EXPECT_EQ(after->size, before->size);
  EXPECT_EQ(after->mod_time, before->mod_time);
  EXPECT_NE(after->change_time, before->change_time);
  EXPECT_TRUE(f->Close().ok());
}

TEST_F(FsTest, MissingPathsReportNotExistWithTheSystemWording) {
  std::vector<std::string> paths{P("missing")};
  // Stat follows the link to a name that does not exist, yet the message must name the link, which
  // is the path the caller passed.
  if (MakeSymlink(P("nowhere"), P("dangling"))) paths.push_back(P("dangling"));
  for (const std::string& p : paths) {
    auto st = Stat(p);
    ASSERT_FALSE(st.ok());
    EXPECT_TRUE(st.error().Is(ErrNotExist()));
    EXPECT_EQ(st.error().message(), "stat " + p + ": no such file or directory");
  }
  auto f = OpenForReading(P("missing"));
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), "open " + P("missing") + ": no such file or directory");
}

TEST_F(FsTest, UnreadableDirectoryFails) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits; Windows denies through access control lists";
#else
  // Root can open a directory whose mode is 0, so the failure expected below would not happen.
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  stdfs::create_directory(P("locked"));
  ::chmod(P("locked").c_str(), 0);
  // The error belongs to "open" because the directory is refused before any entry is read.
  auto entries = ReadDir(P("locked"));
  ASSERT_FALSE(entries.ok());
  EXPECT_EQ(entries.error().message(), "open " + P("locked") + ": permission denied");
#endif
}

TEST_F(FsTest, CreateExclusiveRefusesATakenName) {
  auto f = CreateExclusive(P("t"), 0600);
  ASSERT_TRUE(f.ok());
  auto again = CreateExclusive(P("t"), 0600);
  ASSERT_FALSE(again.ok());
  // ErrExist and the message are the same on each platform, while SysError keeps the system's own
  // code, which is why only the code is checked per platform.
  EXPECT_TRUE(again.error().Is(ErrExist()));
  ASSERT_NE(again.error().As<SysError>(), nullptr);
#ifdef _WIN32
  EXPECT_EQ(again.error().As<SysError>()->code, ERROR_FILE_EXISTS);
#else
  EXPECT_EQ(again.error().As<SysError>()->code, EEXIST);
#endif
  EXPECT_EQ(again.error().message(), "open " + P("t") + ": file exists");
}

// Each writer fills its own block: i = 2 puts 4096 bytes of 'c' at offset 8192. No two ranges
// overlap, so the result does not depend on how the threads are scheduled.
TEST_F(FsTest, WritesAtOffsetsFromSeveralThreadsLandInPlace) {
  auto f = CreateExclusive(P("data"), 0600);
  ASSERT_TRUE(f.ok());
  constexpr int kParts = 8;
  constexpr size_t kLen = 4096;
  std::vector<std::thread> writers;
  // Written in reverse order to show that the offsets, not the order, count.
  for (int i = kParts - 1; i >= 0; --i) {
    // i is captured by value because the loop goes on changing it; f is captured by reference and
    // outlives the threads, which are joined below.
    writers.emplace_back([&, i] {
      std::string chunk(kLen, static_cast<char>('a' + i));
      EXPECT_TRUE(f->WriteAt(static_cast<int64_t>(i * kLen), chunk).ok());
    });
  }
  // Reading before all writers have finished could find blocks still missing.
  for (auto& t : writers) t.join();
  std::string expected;
  for (int i = 0; i < kParts; ++i) expected.append(kLen, static_cast<char>('a' + i));
  // The ten spare bytes make ReadAt run into the end of the file: 32778 are asked for and 32768
  // must be reported.
  std::string back(expected.size() + 10, '\0');
  auto n = f->ReadAt(0, back.data(), back.size());
  ASSERT_TRUE(n.ok());
  EXPECT_EQ(*n, expected.size());  // short only because the file ends
  back.resize(*n);
  EXPECT_EQ(back, expected);
  // The position is untouched by ReadAt/WriteAt; Seek to the end gives the size.
  auto end = f->Seek(0, File::Whence::kEnd);
  ASSERT_TRUE(end.ok());
  EXPECT_EQ(*end, static_cast<int64_t>(expected.size()));
  EXPECT_TRUE(f->Close().ok());
  EXPECT_TRUE(f->Close().ok());  // a second close is harmless
}

TEST_F(FsTest, ReservedRoomKeepsTheSizeAndTruncateGivesItBack) {
  auto f = CreateExclusive(P("data"), 0600);
  ASSERT_TRUE(f.ok());
  constexpr int64_t kRoom = 4 << 20;
  Result<int64_t> free_space = f->FreeSpace();
  ASSERT_TRUE(free_space.ok()) << free_space.error().message();
  EXPECT_GT(*free_space, 0);
  // A refusal is allowed, as not every file system can reserve room, so the result is kept rather
  // than asserted.
  const bool asked = f->Reserve(kRoom);
  EXPECT_EQ(stdfs::file_size(U8Path(P("data"))), 0u);  // reading the file shows nothing reserved
  // Both the answer and the measured allocation must agree before the later check applies, as a
  // request may be accepted without the room showing up in the file's allocation.
  const bool reserved = asked && Allocated(P("data")) >= kRoom;
  ASSERT_TRUE(f->WriteAt(0, "short").ok());
  // Five is exactly the length of "short", so the call cuts no data and can only give back the
  // room behind it.
  ASSERT_TRUE(f->Truncate(5).ok());
  EXPECT_EQ(stdfs::file_size(U8Path(P("data"))), 5u);
  // Where the file system took the reservation, none of it outlives Truncate.
  if (reserved) {
    EXPECT_LT(Allocated(P("data")), kRoom);
  }
  EXPECT_EQ(ReadAll("data"), "short");
}

TEST_F(FsTest, RenameReplacesAndRemoveDeletes) {
  Write("old", "new content");
  Write("target", "stale");
  // The target already exists, so this also shows that Rename overwrites it instead of failing.
  ASSERT_TRUE(Rename(P("old"), P("target")).ok());
  EXPECT_EQ(ReadAll("target"), "new content");
  EXPECT_TRUE(Gone("old"));
  ASSERT_TRUE(Remove(P("target")).ok());
  EXPECT_TRUE(Gone("target"));
  // Removing a name that is already gone is an error, not a silent success.
  Error err = Remove(P("target"));
  EXPECT_TRUE(err.Is(ErrNotExist()));
}

TEST_F(FsTest, ReadFileReadsWholeFilesUpToTheCap) {
  const std::string big(200 * 1024 + 7, 'z');  // several of the reads' buffers
  Write("big", big);
  Write("empty", "");
  MakeDir("dir");
  struct Case {
    std::string path;
    size_t cap;
    // An optional is needed because an empty file is a success whose content is "", which must not
    // be mistaken for an expected failure.
    std::optional<std::string> want;  // nullopt: fails with `error`
    std::string error;
    // The step that failed: a missing file fails at "open", while a directory and a file over the
    // cap fail at "read".
    std::string op;
  };
  std::vector<Case> cases = {
      {P("big"), big.size(), big, "", ""},  // exactly the cap is fine
      {P("empty"), 0, "", "", ""},
      {P("big"), big.size() - 1, std::nullopt, "read " + P("big") + ": file too large", "read"},
      {P("missing"), 100, std::nullopt, "open " + P("missing") + ": no such file or directory",
       "open"},
      {P("dir"), 100, std::nullopt, "read " + P("dir") + ": is a directory", "read"},
  };
#ifndef _WIN32
  // A device never ends; the cap does.
  cases.push_back({"/dev/zero", 1 << 20, std::nullopt, "read /dev/zero: file too large", "read"});
#endif
  // The cap is inclusive: big has 204807 bytes, so a cap of 204807 returns them all and 204806
  // fails rather than returning a shortened text.
  for (const Case& c : cases) {
    Result<std::string> got = ReadFile(c.path, c.cap);
    if (c.want) {
      ASSERT_TRUE(got.ok()) << c.path << ": " << got.error().message();
      EXPECT_EQ(*got, *c.want) << c.path;
      continue;
    }
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error().message(), c.error);
    const SysError* sys = got.error().As<SysError>();
    ASSERT_NE(sys, nullptr) << c.path;
    EXPECT_EQ(sys->op, c.op) << c.path;
    // The message must be made up of exactly the parts that SysError offers, so code that reads op
    // and reason sees what the user sees.
    EXPECT_EQ(c.error, sys->op + " " + c.path + ": " + sys->reason);
  }
}

// Only a name under which no file can be is "no file": a missing name, a
// file standing in for a directory, a name too long; not a refused one.
TEST_F(FsTest, NamesNoFileTellsMissingNamesFromUnreadableFiles) {
  Write("file", "x");
  MakeDir("dir");
  struct Case {
    std::string path;
    bool no_file;
  };
  // The 300-letter name is longer than the 255 that common file systems allow for one element, so
  // no file can have it.
  const Case cases[] = {
      {P("missing"), true},
      {P("file/inside"), true},
      {P(std::string(300, 'n')), true},
      {P("dir"), false},  // opens, then cannot be read
  };
  for (const Case& c : cases) {
    // No row gets as far as the cap of 100, so each error comes from the path itself.
    Result<std::string> got = ReadFile(c.path, 100);
    ASSERT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(NamesNoFile(got.error()), c.no_file) << got.error().message();
  }
  // The answer is drawn from the attached SysError; without one there is nothing to say that the
  // name is at fault.
  EXPECT_FALSE(NamesNoFile(Error::New("no SysError attached")));
  // ErrNotExist stays the narrower mark.
  EXPECT_TRUE(ReadFile(P("missing"), 100).error().Is(ErrNotExist()));
  // The table expects this same path to count as no file, so the two checks are not
  // interchangeable.
  EXPECT_FALSE(ReadFile(P("file/inside"), 100).error().Is(ErrNotExist()));
}

TEST_F(FsTest, OpenForWritingCreatesOrTruncates) {
#ifndef _WIN32
  // The umask belongs to the whole process. It is fixed at 022 to make the mode predictable, and
  // put back before the first assertion, so that a failure that leaves the test early cannot leave
  // it changed. 0777 less 022 gives 0755.
  const mode_t old = ::umask(022);
#endif
  auto created = OpenForWriting(P("new"), 0777);
#ifndef _WIN32
  ::umask(old);
#endif
  ASSERT_TRUE(created.ok()) << created.error().message();
  ASSERT_TRUE(created->WriteAt(0, "first version").ok());
  ASSERT_TRUE(created->Sync().ok());
  ASSERT_TRUE(created->Close().ok());
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(P("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // 0777 less the umask

  // An existing file is cut to nothing and keeps its own mode.
  ASSERT_EQ(::chmod(P("new").c_str(), 0600), 0);
#endif
  // The mode argument applies only when the file is created, so asking for 0777 here must leave
  // the 0600 set above.
  auto again = OpenForWriting(P("new"), 0777);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again->WriteAt(0, "v2").ok());
  ASSERT_TRUE(again->Close().ok());
  // The second text is shorter on purpose: without truncation the file would read "v2rst version".
  EXPECT_EQ(ReadAll("new"), "v2");
#ifndef _WIN32
  ASSERT_EQ(::stat(P("new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  // Opened for writing only: reading it is refused by the system.
  auto w = OpenForWriting(P("new"), 0600);
  ASSERT_TRUE(w.ok());
  char c;
  EXPECT_FALSE(w->ReadAt(0, &c, 1).ok());

  // Only the file itself is created; a missing parent directory is an error.
  auto missing_dir = OpenForWriting(P("nodir/f"), 0600);
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error().message(), "open " + P("nodir/f") + ": no such file or directory");
}

TEST_F(FsTest, MkdirAllCreatesParentsAndToleratesExisting) {
#ifndef _WIN32
  const mode_t old = ::umask(022);
#endif
  // The doubled and trailing slashes must not count as elements: the result is plain a/b/c.
  Error err = MkdirAll(P("a/b//c/"), 0777);
#ifndef _WIN32
  ::umask(old);
#endif
  ASSERT_TRUE(err.ok()) << err.message();
  EXPECT_TRUE(stdfs::is_directory(U8Path(P("a/b/c"))));
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(::stat(P("a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);  // 0777 less the umask
#endif
  // a/b exists already as a parent made above, and finding it there counts as success.
  EXPECT_TRUE(MkdirAll(P("a/b"), 0777).ok());
}

TEST_F(FsTest, MkdirAllFailsOnAFileInTheWay) {
  Write("file", "x");
  Error err = MkdirAll(P("file/sub"), 0777);
  ASSERT_FALSE(err.ok());
  // Only the reason is looked for, which leaves open which part of the path the message names.
  EXPECT_NE(err.message().find("not a directory"), std::string::npos) << err.message();
}

TEST_F(FsTest, GlobMatchesWithinOneElementInByteOrder) {
  MakeDir("d");
  // No two names that differ in letter case only: Windows would take them
  // for one file.
  for (const char* n : {"c.txt", "B.txt", "a.txt", "d/x.txt", "ab.log"}) Write(n, "x");
  // "*" does not cross a slash, so d/x.txt is left out although its name ends in .txt.
  auto m = Glob(P("*.txt"));
  ASSERT_TRUE(m.ok());
  // Matches come back with the directory of the pattern in front, not as bare names.
  EXPECT_EQ(*m, (std::vector<std::string>{P("B.txt"), P("a.txt"), P("c.txt")}));
  // "?" stands for exactly one character, so ab.log matches, while B.txt has nothing before its
  // letter.
  auto q = Glob(P("?b.*"));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(*q, (std::vector<std::string>{P("ab.log")}));
  // A pattern that matches nothing gives an empty list, not an error.
  auto none = Glob(P("*.none"));
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

// Names inside a held directory are made, opened and renamed one element at
// a time; a link at a name is seen, and followed only when asked.
TEST_F(FsTest, HeldDirectoriesReachNamesWithoutFollowingLinks) {
  MakeDir("root/real");
  Write("root/file", "x");
  const bool links = MakeSymlink(P("root/real"), P("root/link"), true);
  Result<Dir> root = OpenDir(P("root"));
  ASSERT_TRUE(root.ok()) << root.error().message();
  EXPECT_EQ(root->path(), P("root"));

  Result<Dir> real = OpenSubdir(*root, "real", P("root/real"), false);
  ASSERT_TRUE(real.ok()) << real.error().message();
  EXPECT_EQ(real->path(), P("root/real"));
  EXPECT_EQ(real->name(), "real");

  struct Refused {
    std::string name, message;
    const Error* sentinel;
  };
  std::vector<Refused> refused = {
      {"file", "open " + P("root/file") + ": not a directory", nullptr},
      {"missing", "open " + P("root/missing") + ": no such file or directory", &ErrNotExist()},
  };
  if (links) {
    refused.push_back({"link", "open " + P("root/link") + ": a link stands at that name", &ErrIsLink()});
  }
  for (const Refused& r : refused) {
    Result<Dir> d = OpenSubdir(*root, r.name, P("root/" + r.name), false);
    ASSERT_FALSE(d.ok()) << r.name;
    EXPECT_EQ(d.error().message(), r.message);
    if (r.sentinel) {
      EXPECT_TRUE(d.error().Is(*r.sentinel)) << r.name;
    }
  }
  // Only single names: nothing climbs out or reaches through.
  for (const char* bad : {"..", ".", "", "real/../..", "real/x"}) {
    EXPECT_FALSE(OpenSubdir(*root, bad, "shown", true).ok()) << bad;
    EXPECT_FALSE(CreateExclusiveIn(*root, bad, "shown", 0600).ok()) << bad;
  }
  if (links) {
    Result<Dir> through = OpenSubdir(*root, "link", P("root/link"), true);
    ASSERT_TRUE(through.ok()) << through.error().message();
    EXPECT_EQ(through->Stat()->inode, real->Stat()->inode);
    // A link at a new file's name is a taken name, never followed.
    Result<File> at_link = CreateExclusiveIn(*root, "link", P("root/link"), 0600);
    ASSERT_FALSE(at_link.ok());
    EXPECT_TRUE(at_link.error().Is(ErrExist()));
    EXPECT_EQ(LstatIn(*root, "link", P("root/link"))->type, FileType::kSymlink);
  }

  ASSERT_TRUE(MakeSubdir(*root, "made", P("root/made"), 0777).ok());
  EXPECT_TRUE(MakeSubdir(*root, "made", P("root/made"), 0777).Is(ErrExist()));
  EXPECT_TRUE(stdfs::is_directory(U8Path(P("root/made"))));

  Result<File> f = CreateExclusiveIn(*real, "t1", P("root/real/t1"), 0600);
  ASSERT_TRUE(f.ok()) << f.error().message();
  EXPECT_EQ(f->path(), P("root/real/t1"));
  ASSERT_TRUE(f->WriteAt(0, "bytes").ok());
  ASSERT_TRUE(f->Close().ok());
  EXPECT_TRUE(CreateExclusiveIn(*real, "t1", P("root/real/t1"), 0600).error().Is(ErrExist()));
  ASSERT_TRUE(RenameIn(*real, "t1", "final", P("root/real/t1"), P("root/real/final")).ok());
  EXPECT_EQ(ReadAll("root/real/final"), "bytes");
  Result<std::vector<DirEntry>> listed = ReadDirOf(*real);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "final");
  ASSERT_TRUE(RemoveIn(*real, "final", P("root/real/final")).ok());
  EXPECT_TRUE(Gone("root/real/final"));
  Error gone = RemoveIn(*real, "final", P("root/real/final"));
  EXPECT_TRUE(gone.Is(ErrNotExist())) << gone.message();
}

// A held directory stays the one it was opened as: on POSIX, whatever
// becomes of its path, names are made and renamed in it and never through
// a link that took its place; on Windows no program can move it away while
// it is held.
TEST_F(FsTest, AHeldDirectoryIsNeverReachedThroughALinkPutInItsPlace) {
  MakeDir("root/sub");
  MakeDir("elsewhere");
  Result<Dir> root = OpenDir(P("root"));
  ASSERT_TRUE(root.ok());
  Result<Dir> sub = OpenSubdir(*root, "sub", P("root/sub"), false);
  ASSERT_TRUE(sub.ok());
  std::error_code ec;
  stdfs::rename(U8Path(P("root/sub")), U8Path(P("root/moved")), ec);
#ifdef _WIN32
  // Wine keeps Windows' sharing rules for files, not for the rename of a
  // directory.
  const bool wine =
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
  if (wine && !ec) GTEST_SKIP() << "Wine lets a directory held without delete sharing be renamed";
  EXPECT_TRUE(ec) << "a held directory was renamed";
  if (!ec) return;
#else
  ASSERT_FALSE(ec) << ec.message();
#endif
  if (!MakeSymlink(P("elsewhere"), P("root/sub"), true)) GTEST_SKIP() << kNoSymlinks;
  Result<File> f = CreateExclusiveIn(*sub, "t", P("root/sub/t"), 0600);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE(f->Close().ok());
  ASSERT_TRUE(RenameIn(*sub, "t", "final", P("root/sub/t"), P("root/sub/final")).ok());
  EXPECT_TRUE(stdfs::exists(U8Path(P("root/moved/final"))));
  EXPECT_TRUE(stdfs::is_empty(U8Path(P("elsewhere"))));
  // Reached again by name, the link is seen for what it is.
  EXPECT_TRUE(OpenSubdir(*root, "sub", P("root/sub"), false).error().Is(ErrIsLink()));
}

}  // namespace
}  // namespace corvane::platform
