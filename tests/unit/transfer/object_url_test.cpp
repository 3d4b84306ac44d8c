/*
 * Checks how a text argument becomes an ObjectUrl and what is then derived from it: predicates,
 * key matching, relative names, joined destinations, base and parent. The tests follow the path of
 * a copy: parsing splits a source into prefix and filter, Match or SetRelative fills in the
 * relative name, and Join appends that name to a destination or refuses it. Most tests are tables
 * of input and expected text. Path rules are passed in as an argument, so Windows and POSIX
 * behaviour are both checked on any host. Cases that do not name their rules run under those of
 * the host.
 */
#include "transfer/object_url.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/go_quote.h"
#include "transfer/object_entry.h"

namespace corvane::transfer {
namespace {

// For texts that are expected to parse. A failure is recorded and an empty ObjectUrl is returned,
// so the calling test goes on without reading a value that is not there. The message after << is
// evaluated only when the expectation fails, so error() is not asked of a good result.
ObjectUrl MustParse(std::string_view text, const PathRules& rules = HostPathRules()) {
  auto u = ParseObjectUrl(text, rules);
  EXPECT_TRUE(u.ok()) << text << ": " << u.error().message();
  return u.ok() ? *u : ObjectUrl();
}

TEST(ParseObjectUrlTest, RemoteArguments) {
  struct Case {
    const char* text;
    const char* bucket;
    const char* path;
    const char* prefix;
    const char* filter;
    const char* delimiter;
    const char* shown;
  };
  const Case cases[] = {
      {"s3://bucket", "bucket", "", "", "", "/", "s3://bucket"},
      {"s3://bucket/", "bucket", "", "", "", "/", "s3://bucket"},
      {"s3://b//x", "b", "/x", "/x", "", "/", "s3://b//x"},
      {"s3://b/a%20b", "b", "a%20b", "a%20b", "", "/", "s3://b/a%20b"},
      {"s3://b/photos/*", "b", "photos/*", "photos/", "*", "", "s3://b/photos/*"},
      {"s3://b/logs/2024-0?-*.gz", "b", "logs/2024-0?-*.gz", "logs/2024-0", "?-*.gz", "",
       "s3://b/logs/2024-0?-*.gz"},
      {"s3://b/*", "b", "*", "", "*", "", "s3://b/*"},
      {"s3://b/dir/", "b", "dir/", "dir/", "", "/", "s3://b/dir/"},
  };
  for (const auto& c : cases) {
    ObjectUrl u = MustParse(c.text);
    EXPECT_TRUE(IsRemote(u)) << c.text;
    EXPECT_EQ(u.bucket, c.bucket) << c.text;
    EXPECT_EQ(u.path, c.path) << c.text;
    EXPECT_EQ(u.prefix, c.prefix) << c.text;
    EXPECT_EQ(u.filter, c.filter) << c.text;
    EXPECT_EQ(u.delimiter, c.delimiter) << c.text;
    EXPECT_EQ(ToString(u), c.shown) << c.text;
    EXPECT_EQ(RelativeName(u), c.shown) << c.text;  // no relative name yet
  }
}

TEST(ParseObjectUrlTest, Failures) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"S3://bucket/x", "s3 url should start with \"s3://\""},
      {"gs://bucket/x", "s3 url should start with \"s3://\""},
      {"://x", "s3 url should start with \"s3://\""},
      {"s3:///x", "s3 url should have a bucket"},
      {"s3://", "s3 url should have a bucket"},
      {"s3://b*/x", "bucket name cannot contain wildcards"},
      {"s3://b?", "bucket name cannot contain wildcards"},
  };
  for (const auto& c : cases) {
    auto u = ParseObjectUrl(c.text);
    // Must be fatal: the next line reads the error, which a successful parse does not have.
    ASSERT_FALSE(u.ok()) << c.text;
    EXPECT_EQ(u.error().message(), c.message) << c.text;
  }
}

TEST(ParseObjectUrlTest, LocalPaths) {
  ObjectUrl w = MustParse("C:\\data\\photos\\", WindowsPathRules());
  EXPECT_FALSE(IsRemote(w));
  // Under Windows rules the path is stored with "/", and the text form shows it that way.
  // Backslashes return only where a host name is produced, as in relative names, Base and Parent.
  EXPECT_EQ(w.path, "C:/data/photos/");
  EXPECT_EQ(ToString(w), "C:/data/photos/");
  EXPECT_EQ(w.delimiter, "/");

  // Under POSIX rules a backslash is part of the name.
  ObjectUrl p = MustParse("dir\\name", PosixPathRules());
  EXPECT_EQ(p.path, "dir\\name");

  // Runs under the host's rules. "/" separates on either host, so the split is the same.
  ObjectUrl rel = MustParse("photos/*.jpg");
  EXPECT_EQ(rel.prefix, "photos/");
  EXPECT_EQ(rel.filter, "*.jpg");
  EXPECT_FALSE(IsBucket(rel));
  EXPECT_FALSE(IsPrefix(rel));
}

TEST(ParseObjectUrlTest, LocalArgumentsAreCleanedBeforeTheyNameAnything) {
  struct Case {
    const PathRules* rules;
    const char* text;
    const char* path;
  };
  // ".", ".." and doubled separators are resolved in the text: "./src//a/../" drops "./", the
  // empty element and "a/..", leaving "src/". A trailing separator must survive because it later
  // decides whether the source's own name is part of the relative names. A final "." does not
  // count as one, so "/data/./photos/." ends without it. "C:" means the current directory of that
  // drive and becomes "C:.".
  const Case cases[] = {
      {&PosixPathRules(), "..", ".."},
      {&PosixPathRules(), "src/sub/..", "src"},
      {&PosixPathRules(), "./src//a/../", "src/"},  // the trailing separator stays
      {&PosixPathRules(), "./", "./"},
      {&PosixPathRules(), "/data/./photos/.", "/data/photos"},
      {&PosixPathRules(), "", ""},  // no argument is no working directory
      {&WindowsPathRules(), "src\\sub\\..", "src"},
      {&WindowsPathRules(), "C:\\data\\.\\photos\\", "C:/data/photos/"},
      {&WindowsPathRules(), "C:", "C:."},
      {&WindowsPathRules(), "\\\\?\\C:\\data\\x\\..\\photos", "//?/C:/data/photos"},
  };
  for (const auto& c : cases) {
    ObjectUrl u = MustParse(c.text, *c.rules);
    EXPECT_EQ(u.path, c.path) << c.text;
  }
}

TEST(ParseObjectUrlTest, ADevicePathsPrefixIsNoWildcard) {
  const PathRules& w = WindowsPathRules();
  struct Case {
    const char* text;
    const char* prefix;
    const char* filter;
  };
  // The search for wildcards starts after the volume, so the "?" in "//?/C:" is passed over and
  // the one in "ph?tos" is found. Without that, every such path would be cut at its third
  // character and treated as a pattern.
  const Case cases[] = {
      {"\\\\?\\C:\\data\\photos", "//?/C:/data/photos", ""},
      {"\\\\?\\C:\\data\\photos\\", "//?/C:/data/photos/", ""},
      {"//?/C:/data/photos", "//?/C:/data/photos", ""},
      {"\\\\.\\C:\\data", "//./C:/data", ""},
      {"\\\\?\\UNC\\srv\\share\\x", "//?/UNC/srv/share/x", ""},
      // After the volume, "?" and "*" are wildcards as ever.
      {"\\\\?\\C:\\data\\ph?tos", "//?/C:/data/ph", "?tos"},
      {"\\\\?\\C:\\*.jpg", "//?/C:/", "*.jpg"},
  };
  for (const auto& c : cases) {
    ObjectUrl u = MustParse(c.text, w);
    EXPECT_EQ(u.prefix, c.prefix) << c.text;
    EXPECT_EQ(u.filter, c.filter) << c.text;
    // The expected value comes from the table: a URL has a wildcard exactly when its filter is not
    // empty.
    EXPECT_EQ(HasWildcard(u), c.filter[0] != '\0') << c.text;
  }
  // Under POSIX rules such a text is a relative name with wildcards.
  EXPECT_TRUE(HasWildcard(MustParse("//?/x", PosixPathRules())));
}

TEST(ObjectUrlTest, Predicates) {
  // A bucket has nothing after its name, and a lone trailing slash does not change that. A prefix
  // needs a path that ends in "/", so a bare bucket is not a prefix.
  EXPECT_TRUE(IsBucket(MustParse("s3://b/")));
  EXPECT_FALSE(IsBucket(MustParse("s3://b/x")));
  EXPECT_TRUE(IsPrefix(MustParse("s3://b/x/")));
  EXPECT_FALSE(IsPrefix(MustParse("s3://b/x")));
  EXPECT_FALSE(IsPrefix(MustParse("s3://b")));
  EXPECT_TRUE(HasWildcard(MustParse("s3://b/a?")));
  EXPECT_FALSE(HasWildcard(MustParse("s3://b/a")));
}

TEST(MatchTest, AcceptAndReject) {
  struct Case {
    const char* pattern;
    std::vector<std::string> accepts;
    std::vector<std::string> rejects;
  };
  // In keys, `*` runs across "/", unlike in a local expansion, and may match nothing, so "photos/"
  // is accepted. The filter must reach the end of the key: ".gz" rejects "x.gzip". A URL without
  // wildcards that ends in "/" accepts every key that starts with it. For "a*b*c", the key "acbc"
  // fits with the first star taking "c" and the second nothing, so the matcher may not settle on
  // the first "c" it meets.
  const Case cases[] = {
      {"s3://b/photos/*",
       {"photos/a.jpg", "photos/2024/b.jpg", "photos/"},
       {"photo/a.jpg", "Photos/a.jpg"}},
      {"s3://b/logs/2024-0?-*.gz", {"logs/2024-01-x.gz"}, {"logs/2024-10-x.gz", "logs/2024-01-x.gzip"}},
      {"s3://b/*", {"", "a", "a/b/c", "line\nbreak", "\xff\xfe"}, {}},
      {"s3://b/a*", {"a/b/c.txt", "a"}, {"b/a"}},
      // `?` is one code point, not one byte.
      {"s3://b/x?y", {"x\xc3\xa9y", "x\xe2\x82\xacy", "x\xf0\x9f\x98\x80y", "x\ny", "x\xffy"},
       {"xy", "x\xc3\xa9\xc3\xa9y"}},
      {"s3://b/*??", {"\xe2\x82\xac\xe2\x82\xac", "ab"}, {"\xe2\x82\xac", "a"}},
      // No escape: the backslash is an ordinary character.
      {"s3://b/a\\*", {"a\\", "a\\x"}, {"a*"}},
      {"s3://b/dir/", {"dir/", "dir/x", "dir/x/y"}, {"di", "other/dir/"}},
      {"s3://b/*.txt", {".txt", "a/b.txt"}, {"a.TXT", "a.txt.bak"}},
      {"s3://b/a*b*c", {"abc", "aXbYc", "abbbc", "acbc"}, {"ab", "acb"}},
  };
  for (const auto& c : cases) {
    ObjectUrl u = MustParse(c.pattern);
    for (const auto& k : c.accepts) EXPECT_TRUE(MatchKey(u, k)) << c.pattern << " should accept " << k;
    for (const auto& k : c.rejects) EXPECT_FALSE(MatchKey(u, k)) << c.pattern << " should reject " << k;
  }
}

TEST(MatchTest, RelativeNameOfMatchedKeys) {
  struct Case {
    const char* pattern;
    const char* key;
    const char* relative;
  };
  // The relative name starts after the last "/" of the prefix, not at the wildcard: for "dir/ab*"
  // the prefix is "dir/ab", and "dir/abc/x.txt" becomes "abc/x.txt". With no slash in the prefix
  // the whole key is the name. "../../x" is passed on unchanged here, and it is the local Join
  // that refuses it.
  const Case cases[] = {
      {"s3://b/photos/*", "photos/2024/b.jpg", "2024/b.jpg"},
      {"s3://b/dir/ab*", "dir/abc/x.txt", "abc/x.txt"},
      {"s3://b/ab*", "abc/x.txt", "abc/x.txt"},
      {"s3://b/a*", "a/b/c.txt", "a/b/c.txt"},
      {"s3://b/docs/*", "docs/../../x", "../../x"},
  };
  for (const auto& c : cases) {
    ObjectUrl u = MustParse(c.pattern);
    // Match writes the relative name into `u` itself, so it has to succeed before the two lines
    // below read it.
    ASSERT_TRUE(Match(u, c.key)) << c.pattern << " " << c.key;
    EXPECT_EQ(u.relative_name, c.relative);
    EXPECT_EQ(RelativeName(u), c.relative);

    // MatchedUrl does the same for a whole item: it returns a URL whose path is the key, with the
    // bucket taken from the pattern.
    auto item = MatchedUrl(MustParse(c.pattern), c.key);
    ASSERT_TRUE(item.has_value());
    EXPECT_EQ(item->path, c.key);
    EXPECT_EQ(item->relative_name, c.relative);
    EXPECT_EQ(item->bucket, "b");
  }
  // Without a filter no relative name is set.
  ObjectUrl plain = MustParse("s3://b/dir/");
  ASSERT_TRUE(Match(plain, "dir/x"));
  EXPECT_EQ(plain.relative_name, "");
  // A key that does not match gives no URL at all.
  EXPECT_FALSE(MatchedUrl(MustParse("s3://b/a*"), "b").has_value());
}

TEST(MatchTest, HostileKeysNeverBreakTheMatcher) {
  std::string long_key(100000, 'a');
  // Eight stars against 100000 equal letters, with no "b" to finish on. A matcher that tried every
  // way to share the letters among the stars would not come to an end, so this also guards the
  // running time.
  ObjectUrl u = MustParse("s3://b/*a*a*a*a*a*a*a*b");
  EXPECT_FALSE(MatchKey(u, long_key));
  EXPECT_TRUE(MatchKey(u, long_key + "b"));
  // Every byte value once, including zero, which shows that the length of the string counts and
  // not a terminating zero.
  std::string junk;
  for (int i = 0; i < 256; ++i) junk.push_back(static_cast<char>(i));
  EXPECT_TRUE(MatchKey(MustParse("s3://b/*"), junk));
  EXPECT_FALSE(MatchKey(MustParse("s3://b/?"), junk));
  // A truncated multi-byte sequence at the end counts byte by byte.
  EXPECT_TRUE(MatchKey(MustParse("s3://b/??"), "\xe2\x82"));
}

TEST(SetRelativeTest, LocalFilesUnderWindowsRules) {
  const PathRules& w = WindowsPathRules();
  struct Case {
    const char* source;
    const char* file;
    const char* relative;
  };
  // The names start at the source's last element, or after it when the source ends in a separator:
  // "C:\data\photos" gives "photos\2024\a.jpg" and "C:\data\photos\" gives "2024\a.jpg". With a
  // wildcard they start after the last separator before it. The result uses "\" although paths are
  // stored with "/", and letter case is ignored when the source is compared with the file.
  const Case cases[] = {
      {"C:\\data\\photos", "C:\\data\\photos\\2024\\a.jpg", "photos\\2024\\a.jpg"},
      {"C:\\data\\photos\\", "C:\\data\\photos\\2024\\a.jpg", "2024\\a.jpg"},
      {"photos", "photos\\a.txt", "photos\\a.txt"},
      {".", "a.txt", "a.txt"},
      {"C:\\data\\ph*", "C:\\data\\photos\\a.jpg", "photos\\a.jpg"},
      {"c:\\DATA\\photos", "C:\\data\\photos\\a.jpg", "photos\\a.jpg"},
      // Another drive: no relative path, the text form stands in.
      {"C:\\data", "D:\\data\\a.jpg", ""},
      // A device path names its files as the drive alone does.
      {"\\\\?\\C:\\data\\photos", "\\\\?\\C:\\data\\photos\\2024\\a.jpg", "photos\\2024\\a.jpg"},
      {"\\\\.\\C:\\data\\photos\\", "\\\\.\\C:\\data\\photos\\2024\\a.jpg", "2024\\a.jpg"},
      // The current directory of a drive, and a source ending in "..".
      {"C:", "C:a.txt", "a.txt"},
      {"..\\..", "..\\..\\a.txt", "a.txt"},
      {"src\\sub\\..", "src\\a.txt", "src\\a.txt"},
  };
  for (const auto& c : cases) {
    ObjectUrl item = MustParse(c.file, w);
    SetRelative(item, MustParse(c.source, w), w);
    EXPECT_EQ(item.relative_name, c.relative) << c.source << " " << c.file;
  }
  ObjectUrl other = MustParse("D:\\data\\a.jpg", w);
  SetRelative(other, MustParse("C:\\data", w), w);
  // RelativeName falls back to the text form when no relative name is set, and that form is
  // written with "/".
  EXPECT_EQ(RelativeName(other), "D:/data/a.jpg");
}

TEST(SetRelativeTest, LocalFilesUnderPosixRules) {
  const PathRules& p = PosixPathRules();
  struct Case {
    const char* source;
    const char* file;
    const char* relative;
  };
  const Case cases[] = {
      {"/data/photos", "/data/photos/2024/a.jpg", "photos/2024/a.jpg"},
      {"/data/photos/", "/data/photos/2024/a.jpg", "2024/a.jpg"},
      {"photos", "photos/a.txt", "photos/a.txt"},
      {".", "a.txt", "a.txt"},
      {"/data/*/img", "/data/x/img/a.jpg", "x/img/a.jpg"},
      // A source ending in ".." or "." has no name of its own: its files
      // are named as "." names the working directory's.
      {"..", "../a.txt", "a.txt"},
      {"../.", "../sub/b.txt", "sub/b.txt"},
      {"src/sub/..", "src/a.txt", "src/a.txt"},
      {"src/.", "src/a.txt", "src/a.txt"},
  };
  for (const auto& c : cases) {
    ObjectUrl item = MustParse(c.file, p);
    SetRelative(item, MustParse(c.source, p), p);
    EXPECT_EQ(item.relative_name, c.relative) << c.source << " " << c.file;
  }
}

TEST(JoinTest, RemoteJoinConcatenates) {
  struct Case {
    const char* base;
    const char* name;
    const char* path;
  };
  // Keys are plain text, so nothing is cleaned or refused: "../x" stays in the key as it is. To
  // land below a prefix, the base must already end in "/".
  const Case cases[] = {
      {"s3://b/root/users/7/", "photos/a.jpg", "root/users/7/photos/a.jpg"},
      {"s3://b", "report.pdf", "report.pdf"},
      {"s3://b/x", "y", "xy"},  // nothing is inserted
      {"s3://b/p/", "../x", "p/../x"},
  };
  for (const auto& c : cases) {
    auto j = Join(MustParse(c.base), c.name);
    ASSERT_TRUE(j.ok());
    EXPECT_EQ(j->path, c.path);
    EXPECT_EQ(j->bucket, "b");
  }
  // Under Windows rules the separators of a relative name become `/`.
  auto w = Join(MustParse("s3://b/p/"), "photos\\2024\\a.jpg", WindowsPathRules());
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w->path, "p/photos/2024/a.jpg");
}

TEST(JoinTest, LocalJoinCleans) {
  struct Case {
    const char* base;
    const char* name;
    const char* path;
  };
  // One separator is put between base and name whether or not the base ends in one, and the result
  // is cleaned. A name that starts with "/" is placed below the base and does not replace it.
  const Case cases[] = {
      {"/dl", "a.txt", "/dl/a.txt"},
      {"/dl/", "sub/b.txt", "/dl/sub/b.txt"},
      {"dl", "./x//y/../z", "dl/x/z"},
      {".", "a", "a"},
      {"/dl", "/etc/passwd", "/dl/etc/passwd"},
      {"/dl", "a\\..\\..\\x", "/dl/a\\..\\..\\x"},  // one odd name under POSIX rules
  };
  for (const auto& c : cases) {
    auto j = Join(MustParse(c.base, PosixPathRules()), c.name, PosixPathRules());
    ASSERT_TRUE(j.ok()) << c.name << ": " << j.error().message();
    EXPECT_EQ(j->path, c.path) << c.base << " + " << c.name;
  }
  auto w = Join(MustParse("C:\\dl", WindowsPathRules()), "sub\\b.txt", WindowsPathRules());
  ASSERT_TRUE(w.ok());
  // The joined path is in the stored form with "/", whatever separators the name came with.
  EXPECT_EQ(w->path, "C:/dl/sub/b.txt");
}

TEST(JoinTest, LocalJoinRefusesNamesThatClimbOut) {
  struct Case {
    const PathRules* rules;
    const char* base;
    const char* name;
  };
  // What counts is where the cleaned name ends up, not whether it starts with "..": "a/../../x"
  // goes down one level and up two. Under Windows rules both separators count, so the mixed form
  // "a/..\..\x" climbs out just the same.
  const Case cases[] = {
      {&PosixPathRules(), "/dl", "../../x"},
      {&PosixPathRules(), "/dl", ".."},
      {&PosixPathRules(), "/dl", "a/../../x"},
      {&PosixPathRules(), ".", "../x"},
      {&WindowsPathRules(), "C:\\dl", "..\\..\\x"},
      {&WindowsPathRules(), "C:\\dl", "a/..\\..\\x"},
  };
  for (const auto& c : cases) {
    auto j = Join(MustParse(c.base, *c.rules), c.name, *c.rules);
    ASSERT_FALSE(j.ok()) << c.base << " + " << c.name << " gave " << j->path;
    // Every refusal checked this way is of one kind, so a caller can recognise it without
    // comparing texts.
    EXPECT_TRUE(j.error().Is(ErrNameLeavesDirectory()));
    // Quoting doubles the backslashes in a name, so the raw name need not occur in the message. A
    // piece without a backslash is looked for instead: "a/" for names that start with "a", ".."
    // for the rest.
    EXPECT_NE(j.error().message().find(c.name[0] == 'a' ? "a/" : ".."), std::string::npos)
        << j.error().message();
  }
  // The object listed as docs/../../x fails on its own; its name is quoted.
  ObjectUrl src = MustParse("s3://b/docs/*");
  auto item = MatchedUrl(src, "docs/../../x");
  ASSERT_TRUE(item.has_value());
  auto j = Join(MustParse("/dl", PosixPathRules()), RelativeName(*item), PosixPathRules());
  ASSERT_FALSE(j.ok());
  EXPECT_EQ(j.error().message(), "object name \"../../x\" would be written outside of \"/dl\"");
  // Control characters in the name are shown escaped, on one line.
  auto ctl = Join(MustParse("/dl", PosixPathRules()), "../a\nb\x1b", PosixPathRules());
  ASSERT_FALSE(ctl.ok());
  EXPECT_EQ(ctl.error().message(), "object name \"../a\\nb\\x1b\" would be written outside of \"/dl\"");
}

TEST(JoinTest, WindowsRulesRefuseNamesThatNameSomethingElse) {
  struct Case {
    const char* name;
    const char* why;  // "" when the name is fine
  };
  // Four groups: names with a root or drive of their own, names with ":" elsewhere, device names,
  // and elements that end in a dot or blank. The device check looks at each element up to its
  // first dot, ignoring case and blanks at the end, so "sub/Nul.tar.gz" and "AUX  .x" are both
  // caught, and the message shows the part as it was written. The match is on the whole part:
  // "CONSOLE", "COM10" and "LPT0" pass.
  const Case cases[] = {
      {"C:\\x", "would be written outside of \"C:/dl\""},
      {"c:/x", "would be written outside of \"C:/dl\""},
      {"\\\\server\\share\\x", "would be written outside of \"C:/dl\""},
      {"//server/share/x", "would be written outside of \"C:/dl\""},
      {"a:b", "would be written outside of \"C:/dl\""},  // "a:" is a drive
      {"ab:c", "holds \":\", which names a stream of another file"},
      {"sub/file.txt:secret", "holds \":\", which names a stream of another file"},
      {"CON", "names the device \"CON\""},
      {"con.txt", "names the device \"con\""},
      {"sub/Nul.tar.gz", "names the device \"Nul\""},
      {"COM1", "names the device \"COM1\""},
      {"lpt9.log", "names the device \"lpt9\""},
      // Superscript digits name the same ports.
      {"COM\u00b9", "names the device \"COM\u00b9\""},
      {"com\u00b2.txt", "names the device \"com\u00b2\""},
      {"sub/LPT\u00b3", "names the device \"LPT\u00b3\""},
      {"AUX  .x", "names the device \"AUX  \""},
      {"x.", "ends an element with a dot or a blank, which Windows drops"},
      {"dir./y", "ends an element with a dot or a blank, which Windows drops"},
      {"x ", "ends an element with a dot or a blank, which Windows drops"},
      // Near misses stay files.
      {"CONSOLE", ""}, {"COM10", ""}, {"LPT0", ""}, {"COM\u2074", ""}, {"LPT\u00b9\u00b9", ""}, {"nul-ish.txt", ""}, {"a.b", ""},
      {"sub\\x.txt", ""}, {"\u00e9t\u00e9/caf\u00e9.txt", ""},
  };
  for (const auto& c : cases) {
    auto j = Join(MustParse("C:\\dl", WindowsPathRules()), c.name, WindowsPathRules());
    if (std::string(c.why).empty()) {
      EXPECT_TRUE(j.ok()) << c.name << ": " << j.error().message();
      continue;
    }
    ASSERT_FALSE(j.ok()) << c.name << " gave " << j->path;
    EXPECT_TRUE(j.error().Is(ErrNameLeavesDirectory())) << c.name;
    // The expected text is built with GoQuote, so names with backslashes or letters outside ASCII
    // are escaped by the same rules as in the message.
    EXPECT_EQ(j.error().message(), "object name " + GoQuote(c.name) + " " + c.why);
  }
  // The same names are ordinary files under POSIX rules.
  for (const char* name : {"a:b", "CON", "x.", "x "}) {
    EXPECT_TRUE(Join(MustParse("/dl", PosixPathRules()), name, PosixPathRules()).ok()) << name;
  }
}

TEST(JoinTest, WindowsRulesRefuseCharactersNoWindowsNameHolds) {
  struct Case {
    const char* name;
    const char* held;  // the character named, quoted; "" when the name is fine
  };
  // The message names the character that is held, with escapes where needed, so the bell shows as
  // "\a". The forbidden characters are all ASCII. The curly quotes and the fullwidth question mark
  // are made of bytes from 0x80 up, so they do not collide with them.
  const Case cases[] = {
      {"a<b.txt", "\"<\""},
      {"sub/a>b", "\">\""},
      {"say \"hi\".txt", "\"\\\"\""},
      {"a|b/c.txt", "\"|\""},
      {"why?.txt", "\"?\""},
      {"dir/*.log", "\"*\""},
      {"tab\there", "\"\\t\""},
      {"bell\x07", "\"\\a\""},
      // Allowed on Windows however odd.
      {"a#b%c&d(e)[f]{g}'h+i=j,k;l@m~n!.txt", ""},
      {"\xe2\x80\x9cquoted\xe2\x80\x9d \xef\xbc\x9f.txt", ""},  // curly quotes, fullwidth ?
  };
  for (const auto& c : cases) {
    auto j = Join(MustParse("C:\\dl", WindowsPathRules()), c.name, WindowsPathRules());
    if (std::string(c.held).empty()) {
      EXPECT_TRUE(j.ok()) << c.name << ": " << j.error().message();
      continue;
    }
    ASSERT_FALSE(j.ok()) << c.name << " gave " << j->path;
    EXPECT_EQ(j.error().message(),
              "object name " + GoQuote(c.name) + " cannot be used on Windows: it holds " + c.held);
    // Under POSIX rules every one of them is a file name.
    EXPECT_TRUE(Join(MustParse("/dl", PosixPathRules()), c.name, PosixPathRules()).ok()) << c.name;
  }
}

TEST(JoinTest, LocalJoinRefusesNamesThatAreTheDirectoryItself) {
  struct Case {
    const PathRules* rules;
    const char* base;
    const char* name;
    const char* message;
  };
  // These names do not climb out but clean to nothing: "x/.." and "a/b/../.." end at the base
  // itself, which is a directory and cannot be written as a file. An empty name counts the same. A
  // null message means that only the kind of error is checked for that row.
  const Case cases[] = {
      {&PosixPathRules(), "/dl", ".", "object name \".\" names the directory \"/dl\" itself"},
      {&PosixPathRules(), "/dl", "x/..", "object name \"x/..\" names the directory \"/dl\" itself"},
      {&PosixPathRules(), "/dl", "./", "object name \"./\" names the directory \"/dl\" itself"},
      {&PosixPathRules(), "/dl", "", "object name \"\" names the directory \"/dl\" itself"},
      {&PosixPathRules(), "/dl", ".//./", nullptr},
      {&PosixPathRules(), "/dl", "a/b/../..", nullptr},
      {&PosixPathRules(), ".", "x/..", "object name \"x/..\" names the directory \".\" itself"},
      {&WindowsPathRules(), "C:\\dl", "x\\..", "object name \"x\\\\..\" names the directory \"C:/dl\" itself"},
      {&WindowsPathRules(), "C:\\dl", ".\\", nullptr},
  };
  for (const auto& c : cases) {
    auto j = Join(MustParse(c.base, *c.rules), c.name, *c.rules);
    ASSERT_FALSE(j.ok()) << c.base << " + " << c.name << " gave " << j->path;
    EXPECT_TRUE(j.error().Is(ErrNameLeavesDirectory())) << c.name;
    if (c.message) {
      EXPECT_EQ(j.error().message(), c.message);
    }
  }
}

TEST(BaseParentTest, RemoteFollowsSlashAlone) {
  struct Case {
    const char* url;
    const char* base;
    const char* parent;
  };
  // A trailing slash is ignored for the base but still ends the parent: "a/b/" gives base "b" and
  // parent "a/b". A key without a slash has the parent ".". The loop passes Windows rules on
  // purpose, so the last row shows that a backslash in a key stays part of the name.
  const Case cases[] = {
      {"s3://b/a/b/c", "c", "a/b"},
      {"s3://b/a/b/", "b", "a/b"},
      {"s3://b/c", "c", "."},
      {"s3://b/root/users/7/reports/q1.pdf", "q1.pdf", "root/users/7/reports"},
      {"s3://b/a\\b", "a\\b", "."},
  };
  for (const auto& c : cases) {
    ObjectUrl u = MustParse(c.url, WindowsPathRules());
    EXPECT_EQ(Base(u, WindowsPathRules()), c.base) << c.url;
    EXPECT_EQ(Parent(u, WindowsPathRules()), c.parent) << c.url;
  }
}

TEST(BaseParentTest, LocalFollowsHostRules) {
  ObjectUrl w = MustParse("C:\\data\\report.pdf", WindowsPathRules());
  EXPECT_EQ(Base(w, WindowsPathRules()), "report.pdf");
  // The parent is a host path again, with backslashes, although the URL stores
  // "C:/data/report.pdf".
  EXPECT_EQ(Parent(w, WindowsPathRules()), "C:\\data");
  // Under POSIX rules the backslash belongs to the file's name, so the only cut is at the last
  // "/".
  ObjectUrl p = MustParse("/data/a\\b.pdf", PosixPathRules());
  EXPECT_EQ(Base(p, PosixPathRules()), "a\\b.pdf");
  EXPECT_EQ(Parent(p, PosixPathRules()), "/data");
}

TEST(ObjectEntryTest, NotFoundNamesTheTextForm) {
  Error err = ObjectNotFoundError(MustParse("s3://b/"));
  EXPECT_EQ(err.message(), "given object s3://b not found");
  EXPECT_TRUE(err.Is(ErrObjectNotFound()));
}

}  // namespace
}  // namespace corvane::transfer
