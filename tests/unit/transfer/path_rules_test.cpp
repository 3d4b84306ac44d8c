/*
 * Tables of input paths and expected results pin down how two rule sets, Windows and POSIX, clean,
 * split, join and relate paths. Each test fetches a rule set by reference and runs its rows
 * through one or more of its methods. The expectations are fixed strings, so both sets are tested
 * on either kind of host; only the last test depends on the platform it is built for.
 */
#include "transfer/path_rules.h"

#include <gtest/gtest.h>

namespace corvane::transfer {
namespace {

struct PathCase {
  const char* in;
  const char* want;
};

// A bare drive and a drive root must stay distinct: "C:" means the current directory of that drive
// and becomes "C:.", while "C:/.." stops at the root, "C:\". A ".." with nothing left to cancel is
// dropped below a root but kept in a relative path, as in "..\..\a".
TEST(WindowsPathRulesTest, Clean) {
  const PathRules& w = WindowsPathRules();
  const PathCase cases[] = {
      {"C:/data/photos", "C:\\data\\photos"},
      {"C:/data/photos/", "C:\\data\\photos"},
      {"C:\\data\\..\\x", "C:\\x"},
      {"C:", "C:."},
      {"C:/..", "C:\\"},
      {"a//b/./c/..", "a\\b"},
      {"../../a", "..\\..\\a"},
      {"", "."},
      {"//server/share/dir/../f", "\\\\server\\share\\f"},
      {"//server/share", "\\\\server\\share"},
  };
  for (const auto& c : cases) EXPECT_EQ(w.Clean(c.in), c.want) << c.in;
}

// The result for "C:/x" keeps its separator, because "C:" alone would name the drive's current
// directory instead of its root. A share root keeps one too, although Clean adds none to a bare
// "//server/share".
TEST(WindowsPathRulesTest, DirTreatsATrailingSeparatorAsTheDirectoryItself) {
  const PathRules& w = WindowsPathRules();
  const PathCase cases[] = {
      {"C:/data/photos", "C:\\data"},
      {"C:/data/photos/", "C:\\data\\photos"},
      {"C:\\data\\photos\\", "C:\\data\\photos"},
      {"photos", "."},
      {".", "."},
      {"C:/x", "C:\\"},
      {"//server/share/x", "\\\\server\\share\\"},
  };
  for (const auto& c : cases) EXPECT_EQ(w.Dir(c.in), c.want) << c.in;
}

// Trailing separators are ignored when the last element is picked, a root yields a single
// separator, and empty input yields "." rather than an empty name.
TEST(WindowsPathRulesTest, Base) {
  const PathRules& w = WindowsPathRules();
  const PathCase cases[] = {
      {"C:/data/report.pdf", "report.pdf"},
      {"C:\\data\\photos\\", "photos"},
      {"C:\\", "\\"},
      {"", "."},
      {"name", "name"},
  };
  for (const auto& c : cases) EXPECT_EQ(w.Base(c.in), c.want) << c.in;
}

// The null result is distinct from ".", which is the valid answer when base and target are the
// same directory.
struct RelCase {
  const char* base;
  const char* target;
  const char* want;  // nullptr: no relative path
};

// Letter case is ignored only for matching: base "c:\DATA" matches "C:/data", yet the result keeps
// the target's spelling, "Photos\a.jpg". An absolute and a relative path have no common start, and
// from ".." the way back down would need the unknown name of the current directory, so both give
// no result.
TEST(WindowsPathRulesTest, RelIgnoresCaseAndRefusesOtherDrives) {
  const PathRules& w = WindowsPathRules();
  const RelCase cases[] = {
      {"C:\\data", "C:/data/photos/2024/a.jpg", "photos\\2024\\a.jpg"},
      {"C:\\data\\photos", "C:/data/photos/2024/a.jpg", "2024\\a.jpg"},
      {".", "photos/a.txt", "photos\\a.txt"},
      {".", "a.txt", "a.txt"},
      {"c:\\DATA", "C:/data/Photos/a.jpg", "Photos\\a.jpg"},
      {"C:\\data\\photos", "C:\\data\\other\\a.jpg", "..\\other\\a.jpg"},
      {"C:\\data", "C:\\data", "."},
      {"C:\\data", "D:\\data\\a.jpg", nullptr},
      {"C:\\data", "data\\a.jpg", nullptr},
      {"..", "a", nullptr},
  };
  for (const auto& c : cases) {
    auto got = w.Rel(c.base, c.target);
    // Null has to be handled first, since comparing a string with a null pointer is undefined.
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.base << " " << c.target << " -> " << got.value_or("");
    } else {
      // ASSERT leaves the test on failure, so the dereference below never touches an empty
      // optional.
      ASSERT_TRUE(got.has_value()) << c.base << " " << c.target;
      EXPECT_EQ(*got, c.want) << c.base << " " << c.target;
    }
  }
}

TEST(WindowsPathRulesTest, ToSlashAndJoin) {
  const PathRules& w = WindowsPathRules();
  EXPECT_EQ(w.ToSlash("C:\\a\\b/c"), "C:/a/b/c");
  EXPECT_EQ(w.Join("C:/dl", "sub\\b.txt"), "C:\\dl\\sub\\b.txt");
  // An empty first part adds no separator; "\a" would turn a relative name into a rooted one.
  EXPECT_EQ(w.Join("", "a"), "a");
}

// Inserting the usual separator after "C:" would move the file from the drive's current directory
// to its root.
TEST(WindowsPathRulesTest, JoinOntoABareDriveStaysInItsCurrentDirectory) {
  const PathRules& w = WindowsPathRules();
  struct JoinCase {
    const char* a;
    const char* b;
    const char* want;
  };
  const JoinCase cases[] = {
      {"C:", "a.txt", "C:a.txt"},
      {"c:", "sub/b.txt", "c:sub\\b.txt"},
      {"C:", "\\a.txt", "C:a.txt"},  // a leading separator roots nothing
      {"C:", "//x", "C:x"},
      {"C:.", "a.txt", "C:a.txt"},
      {"C:\\", "a.txt", "C:\\a.txt"},  // the root stays the root
      {"C:/", "a.txt", "C:\\a.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(w.Join(c.a, c.b), c.want) << c.a << " + " << c.b;
  // "C:" is a name like any other under POSIX rules.
  EXPECT_EQ(PosixPathRules().Join("C:", "a.txt"), "C:/a.txt");
}

// The length covers the prefix plus what it names: "\\?\" is 4 characters and "C:" 2, giving 6,
// while "\\?\UNC\server\share" gives 20. Clean must not let ".." climb into that part, so
// "\\?\C:\..\.." ends at "\\?\C:\".
TEST(WindowsPathRulesTest, DevicePathPrefixesAreVolumes) {
  const PathRules& w = WindowsPathRules();
  struct VolumeCase {
    const char* path;
    size_t length;
  };
  const VolumeCase volumes[] = {
      {"\\\\?\\C:\\data\\photos", 6},
      {"//?/C:/data/photos", 6},
      {"\\\\.\\C:\\data", 6},
      {"\\\\?\\C:", 6},
      {"\\\\?\\UNC\\server\\share\\x", 20},
      {"\\\\?\\unc\\server\\share", 20},
      {"\\\\.\\PhysicalDrive0", 18},
      {"\\\\?\\Volume{1234}\\x", 16},
      {"\\\\server\\share\\x", 14},
      {"\\\\.x\\share", 0},
      {"C:\\x", 2},
  };
  for (const auto& c : volumes) EXPECT_EQ(w.VolumeNameLength(c.path), c.length) << c.path;
  const PathCase clean[] = {
      {"//?/C:/data/./photos/../x/", "\\\\?\\C:\\data\\x"},
      {"\\\\.\\C:\\data\\..", "\\\\.\\C:\\"},
      {"\\\\?\\C:\\..\\..", "\\\\?\\C:\\"},
  };
  for (const auto& c : clean) EXPECT_EQ(w.Clean(c.in), c.want) << c.in;
  EXPECT_EQ(w.Dir("\\\\?\\C:\\data\\photos"), "\\\\?\\C:\\data");
  EXPECT_EQ(w.Base("\\\\.\\C:\\data\\photos\\"), "photos");
  // Files under a device path are named as under the drive itself.
  EXPECT_EQ(w.Rel("\\\\?\\C:\\data", "\\\\?\\C:\\data\\photos\\a.jpg"), "photos\\a.jpg");
}

// With "/" as the only separator, "a\..\b" is one element, so its dots cancel nothing.
TEST(PosixPathRulesTest, BackslashIsAnOrdinaryCharacter) {
  const PathRules& p = PosixPathRules();
  EXPECT_EQ(p.ToSlash("a\\b"), "a\\b");
  EXPECT_EQ(p.Clean("a\\..\\b"), "a\\..\\b");
  EXPECT_EQ(p.Base("dir/a\\b"), "a\\b");
  EXPECT_EQ(p.Dir("a\\b"), ".");
  EXPECT_EQ(p.VolumeNameLength("C:/x"), 0u);
}

TEST(PosixPathRulesTest, CleanDirBase) {
  const PathRules& p = PosixPathRules();
  const PathCase clean[] = {
      {"", "."},         {"/", "/"},           {"//a//b/", "/a/b"}, {"a/./b/../c", "a/c"},
      {"/../a", "/a"},   {"../../a", "../../a"}, {"a/..", "."},     {"./a", "a"},
  };
  for (const auto& c : clean) EXPECT_EQ(p.Clean(c.in), c.want) << c.in;
  const PathCase dir[] = {{"/data/photos", "/data"}, {"/data/photos/", "/data/photos"},
                          {"photos", "."},           {".", "."},
                          {"/", "/"},                {"a/b/c", "a/b"}};
  for (const auto& c : dir) EXPECT_EQ(p.Dir(c.in), c.want) << c.in;
  const PathCase base[] = {{"a/b/c", "c"}, {"a/b/", "b"}, {"/", "/"}, {"", "."}};
  for (const auto& c : base) EXPECT_EQ(p.Base(c.in), c.want) << c.in;
}

// "/Data" and "/data" are different directories here, so the path climbs out of one and enters the
// other: "../data/a".
TEST(PosixPathRulesTest, RelIsCaseSensitive) {
  const PathRules& p = PosixPathRules();
  const RelCase cases[] = {
      {"/data", "/data/photos/2024/a.jpg", "photos/2024/a.jpg"},
      {"/data/photos", "/data/photos/2024/a.jpg", "2024/a.jpg"},
      {".", "photos/a.txt", "photos/a.txt"},
      {"/Data", "/data/a", "../data/a"},
      {"/data", "rel/a", nullptr},
  };
  for (const auto& c : cases) {
    auto got = p.Rel(c.base, c.target);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.base << " " << c.target;
    } else {
      ASSERT_TRUE(got.has_value()) << c.base << " " << c.target;
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Addresses are compared, not behaviour, so each accessor has to return the same object on every
// call.
TEST(PathRulesTest, HostRulesAreThisHostsOwn) {
#ifdef _WIN32
  EXPECT_EQ(&HostPathRules(), &WindowsPathRules());
#else
  EXPECT_EQ(&HostPathRules(), &PosixPathRules());
#endif
}

}  // namespace
}  // namespace corvane::transfer
