// What the Windows implementations of the platform add to the shared
// contracts: UTF-8 names through the wide API, object identity from the
// volume and file index, in-house pattern matching, Win32 errors worded as on
// POSIX, the hidden attribute, raw bytes to a pipe, the process environment
// block, the registry's media types and Winsock error codes.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host_files.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/media_types.h"
#include "platform/process.h"
#include "platform/replace_target.h"
#include "platform/socket_error.h"

namespace corvane::platform {
namespace {

namespace stdfs = std::filesystem;
using corvane::testing::U8;
using corvane::testing::U8Path;

class WindowsFsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.path().empty()); }
  std::string P(const std::string& rel) const { return dir_ / rel; }
  void Write(const std::string& rel, const std::string& data = "x") const {
    corvane::testing::WriteWholeFile(P(rel), data);
  }
  // The names in `rel` as the system spells them in UTF-16.
  std::vector<std::wstring> WideNames(const std::string& rel) const {
    std::vector<std::wstring> out;
    for (const auto& e : stdfs::directory_iterator(U8Path(P(rel)))) {
      out.push_back(e.path().filename().wstring());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  corvane::testing::ScratchDir dir_{"windows_test"};
};

TEST_F(WindowsFsTest, NonAsciiNamesRoundTripThroughTheWideApi) {
  // Latin with diacritics, CJK, and a character beyond U+FFFF (a surrogate
  // pair in UTF-16).
  const std::string dir = "d\xc3\xa9j\xc3\xa0";                           // déjà
  const std::string name = "\xe6\x97\xa5\xe6\x9c\xac-\xf0\x9f\x8e\x89.txt";  // 日本-🎉.txt
  ASSERT_TRUE(MkdirAll(P(dir), 0777).ok());
  Result<File> f = CreateExclusive(P(dir + "/" + name), 0644);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE(f->WriteAt(0, "content").ok());
  ASSERT_TRUE(f->Close().ok());

  // The system holds the name as the UTF-16 of the UTF-8 text, not as the
  // bytes read in some code page.
  EXPECT_EQ(WideNames(dir), std::vector<std::wstring>{L"\u65e5\u672c-\U0001F389.txt"});
  Result<std::vector<DirEntry>> listed = ReadDir(P(dir));
  ASSERT_TRUE(listed.ok()) << listed.error().message();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, name);

  Result<FileStat> st = Stat(P(dir + "/" + name));
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->size, 7);
  Result<std::string> text = ReadFile(P(dir + "/" + name), 100);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "content");
  const std::string renamed = "\xc3\xbc-" + name;  // ü-
  ASSERT_TRUE(Rename(P(dir + "/" + name), P(dir + "/" + renamed)).ok());
  Result<std::vector<std::string>> glob = Glob(P(dir + "/\xc3\xbc-*"));
  ASSERT_TRUE(glob.ok());
  EXPECT_EQ(*glob, std::vector<std::string>{P(dir + "/" + renamed)});
  EXPECT_TRUE(Remove(P(dir + "/" + renamed)).ok());
  EXPECT_TRUE(Remove(P(dir)).ok());
}

TEST_F(WindowsFsTest, PathsLongerThanMaxPathWork) {
  // Two elements of 200 characters: far beyond MAX_PATH (260) together.
  const std::string a(200, 'a'), b(200, 'b');
  ASSERT_TRUE(MkdirAll(P(a + "/" + b), 0777).ok());
  const std::string file = P(a + "/" + b + "/f.txt");
  Result<File> f = OpenForWriting(file, 0644);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE(f->WriteAt(0, "deep").ok());
  ASSERT_TRUE(f->Close().ok());
  Result<FileStat> st = Stat(file);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->size, 4);
  Result<std::vector<DirEntry>> listed = ReadDir(P(a + "/" + b));
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  ASSERT_TRUE(Rename(file, P(a + "/" + b + "/g.txt")).ok());
  EXPECT_EQ(*ReadFile(P(a + "/" + b + "/g.txt"), 100), "deep");
  EXPECT_TRUE(Remove(P(a + "/" + b + "/g.txt")).ok());
  EXPECT_TRUE(Remove(P(a + "/" + b)).ok());
}

// The walk's guard against directory cycles compares (device, inode): on
// Windows the volume serial number and the file index, which must name one
// directory the same way whatever path reached it.
TEST_F(WindowsFsTest, IdentityNamesTheObjectWhateverThePath) {
  ASSERT_TRUE(MkdirAll(P("one/inner"), 0777).ok());
  ASSERT_TRUE(MkdirAll(P("two"), 0777).ok());
  Result<FileStat> one = Stat(P("one"));
  ASSERT_TRUE(one.ok());
  EXPECT_NE(one->inode, 0u);
  std::string backslashed = P("one/inner/..");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  for (const std::string& other : {P("one/"), P("ONE"), P("one/inner/.."), backslashed}) {
    Result<FileStat> again = Stat(other);
    ASSERT_TRUE(again.ok()) << other << ": " << again.error().message();
    EXPECT_EQ(again->device, one->device) << other;
    EXPECT_EQ(again->inode, one->inode) << other;
  }
  Result<FileStat> two = Stat(P("two"));
  ASSERT_TRUE(two.ok());
  EXPECT_FALSE(two->device == one->device && two->inode == one->inode);
  // An open file tells the same identity as its path.
  Write("f");
  Result<File> f = OpenForReading(P("f"));
  ASSERT_TRUE(f.ok());
  Result<FileStat> by_handle = f->Stat();
  Result<FileStat> by_path = Stat(P("f"));
  ASSERT_TRUE(by_handle.ok() && by_path.ok());
  EXPECT_EQ(by_handle->inode, by_path->inode);
  EXPECT_EQ(by_handle->type, FileType::kRegular);
}

TEST_F(WindowsFsTest, GlobMatchesClassesAndCodePoints) {
  for (const char* n : {"a1.txt", "b2.txt", "c3.txt", "[x].txt", "\xc3\xa9.txt", "ab.txt", "d/x.txt",
                        "e/x.txt", "e/y.log"}) {
    ASSERT_TRUE(MkdirAll(corvane::testing::U8(U8Path(P(n)).parent_path()), 0777).ok());
    Write(n);
  }
  struct Case {
    std::string pattern;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"[ab]?.txt", {"a1.txt", "ab.txt", "b2.txt"}},
      {"[!ab]?.txt", {"c3.txt"}},
      {"[^ab]?.txt", {"c3.txt"}},
      {"[a-b][0-9].txt", {"a1.txt", "b2.txt"}},
      {"?.txt", {"\xc3\xa9.txt"}},  // one code point, two bytes
      {"[x].txt", {}},               // a class of one letter: "x.txt"
      {"[[]x].txt", {"[x].txt"}},
      {"*/x.txt", {"d/x.txt", "e/x.txt"}},
      {"e/*", {"e/x.txt", "e/y.log"}},
      {"A1.TXT", {"A1.TXT"}},  // no pattern: the name as given, where it exists
      {"A*.TXT", {}},          // a pattern matches letter case exactly
      {"none*", {}},
  };
  for (const Case& c : cases) {
    Result<std::vector<std::string>> got = Glob(P(c.pattern));
    ASSERT_TRUE(got.ok()) << c.pattern;
    std::vector<std::string> want;
    for (const std::string& w : c.want) want.push_back(P(w));
    EXPECT_EQ(*got, want) << c.pattern;
  }
  // Backslashes separate as well, and stay as written.
  std::string pattern = P("e\\*.log");
  Result<std::vector<std::string>> back = Glob(pattern);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, std::vector<std::string>{P("e\\y.log")});
}

TEST_F(WindowsFsTest, RenameReplacesAnExistingFileAndAnOpenFileCanBeRenamed) {
  Write("target", "old");
  Write("other", "new");
  ASSERT_TRUE(Rename(P("other"), P("target")).ok());
  EXPECT_EQ(corvane::testing::ReadWholeFile(P("target")), "new");
  // A file still open (a download in progress: shared for deletion) can be
  // renamed, and keeps being written under its new name.
  Result<File> f = CreateExclusive(P("tmp123"), 0644);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(f->WriteAt(0, "abc").ok());
  ASSERT_TRUE(Rename(P("tmp123"), P("target")).ok()) << "renaming an open file";
  ASSERT_TRUE(f->WriteAt(3, "def").ok());
  ASSERT_TRUE(f->Close().ok());
  EXPECT_EQ(corvane::testing::ReadWholeFile(P("target")), "abcdef");
  // A file open for reading by someone else can be renamed as well.
  Result<File> reader = OpenForReading(P("target"));
  ASSERT_TRUE(reader.ok());
  EXPECT_TRUE(Rename(P("target"), P("moved")).ok());
}

// A handle as an editor or a virus scanner holds a file: reading and
// writing shared, deletion (and so renaming and replacing) not.
HANDLE HoldWithoutDeleteSharing(const std::string& path) {
  return CreateFileW(U8Path(path).wstring().c_str(), GENERIC_READ,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST_F(WindowsFsTest, RenameWaitsForAProgramThatLetsGoOfEitherFile) {
  for (const char* held : {"from", "to"}) {
    Write("from", "new");
    Write("to", "old");
    HANDLE h = HoldWithoutDeleteSharing(P(held));
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << held;
    // One attempt is refused while the file is held...
    ASSERT_FALSE(Rename(P("from"), P("to")).ok()) << held;
    // ...and the waiting rename goes through once it is let go.
    std::thread release([h] {
      Sleep(300);
      CloseHandle(h);
    });
    Error err = RenameWhenReleased(P("from"), P("to"));
    release.join();
    EXPECT_TRUE(err.ok()) << held << ": " << err.message();
    EXPECT_EQ(corvane::testing::ReadWholeFile(P("to")), "new") << held;
  }
}

TEST_F(WindowsFsTest, ARenameStillRefusedAfterTheWaitSaysTheFileIsInUse) {
  Write("from", "new");
  Write("to", "old");
  HANDLE h = HoldWithoutDeleteSharing(P("to"));
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  int attempts = 0;
  Error err = RenameWhenReleased(P("from"), P("to"), [&] {
    ++attempts;
    return Rename(P("from"), P("to"));
  });
  CloseHandle(h);
  ASSERT_FALSE(err.ok());
  EXPECT_TRUE(err.Is(ErrFileInUse()));
  // The Restart Manager, where it can tell, adds the program's name.
  const std::string want =
      "rename " + P("from") + " " + P("to") + ": the file is in use by another program";
  EXPECT_EQ(err.message().substr(0, want.size()), want);
  EXPECT_TRUE(err.message().size() == want.size() || err.message()[want.size()] == ' ')
      << err.message();
  EXPECT_EQ(attempts, 8);  // the first and seven more after pauses
  EXPECT_EQ(corvane::testing::ReadWholeFile(P("to")), "old");
  EXPECT_EQ(corvane::testing::ReadWholeFile(P("from")), "new");
}

TEST_F(WindowsFsTest, OtherRenameFailuresAreNotWaitedFor) {
  ASSERT_TRUE(MkdirAll(P("dir/inner"), 0777).ok());
  Write("file");
  struct Case {
    std::string what, from, to;
    Error refusal;  // what the caller's own attempt returns, when not a rename's
  };
  const Case cases[] = {
      {"a missing file", P("missing"), P("to"), Error()},
      {"a directory in the way", P("file"), P("dir"), Error()},
      {"the caller's own refusal", P("file"), P("to"), Error::New("not this name")},
  };
  for (const Case& c : cases) {
    int attempts = 0;
    Error err = RenameWhenReleased(c.from, c.to, [&] {
      ++attempts;
      return c.refusal.ok() ? Rename(c.from, c.to) : c.refusal;
    });
    EXPECT_FALSE(err.ok()) << c.what;
    EXPECT_FALSE(err.Is(ErrFileInUse())) << c.what;
    EXPECT_EQ(attempts, 1) << c.what;
  }
}

// The final rename of a download reads what its name finds first: a file
// of another name reached by its short name, or a read-only file, stays.
TEST_F(WindowsFsTest, RenameInLeavesShortNamesOfOtherFilesAndReadOnlyFilesAlone) {
  Write("Report final.txt", "the user's");
  Write("q1.pdf", "read-only");
  const std::wstring long_path = U8Path(P("Report final.txt")).wstring();
  std::wstring short_path(MAX_PATH, L'\0');
  const DWORD n = GetShortPathNameW(long_path.c_str(), short_path.data(), MAX_PATH);
  ASSERT_GT(n, 0u);
  short_path.resize(n);
  const std::string short_name = U8(stdfs::path(short_path).filename());
  ASSERT_TRUE(SetFileAttributesW(U8Path(P("q1.pdf")).wstring().c_str(), FILE_ATTRIBUTE_READONLY));
  Result<Dir> dir = OpenDir(dir_.path());
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  struct Row {
    std::string to, refusal;
    const Error* sentinel;
  };
  std::vector<Row> rows = {{"q1.pdf", "the file is read-only", &ErrReadOnlyFile()}};
  // A volume without short names gives the long name back.
  if (short_name != "Report final.txt") {
    rows.push_back({short_name, "that name is the short name of another file, \"Report final.txt\"",
                    &ErrShortNameOfAnotherFile()});
  }
  for (const Row& row : rows) {
    Write("tmp1", "object");
    Error err = RenameIn(*dir, "tmp1", row.to, P("tmp1"), P(row.to));
    EXPECT_EQ(err.message(), "rename " + P("tmp1") + " " + P(row.to) + ": " + row.refusal);
    EXPECT_TRUE(err.Is(*row.sentinel)) << row.to;
    EXPECT_EQ(corvane::testing::ReadWholeFile(P("tmp1")), "object");
  }
  EXPECT_EQ(corvane::testing::ReadWholeFile(P("Report final.txt")), "the user's");
  EXPECT_EQ(corvane::testing::ReadWholeFile(P("q1.pdf")), "read-only");
  // The same name in other letter case is the file itself: replaced.
  ASSERT_TRUE(RenameIn(*dir, "tmp1", "REPORT FINAL.TXT", P("tmp1"), P("REPORT FINAL.TXT")).ok());
  EXPECT_EQ(corvane::testing::ReadWholeFile(P("Report final.txt")), "object");
  SetFileAttributesW(U8Path(P("q1.pdf")).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFsTest, ErrorsReadAsOnPosix) {
  Write("file");
  Write("readonly");
  const std::wstring readonly = U8Path(P("readonly")).wstring();
  ASSERT_TRUE(SetFileAttributesW(readonly.c_str(), FILE_ATTRIBUTE_READONLY));
  // Wine run as root writes read-only files all the same.
  HANDLE probe = CreateFileW(readonly.c_str(), GENERIC_WRITE, 7, nullptr, OPEN_EXISTING, 0, nullptr);
  const bool readonly_refused = probe == INVALID_HANDLE_VALUE;
  if (!readonly_refused) CloseHandle(probe);
  ASSERT_TRUE(MkdirAll(P("dir/inner"), 0777).ok());
  struct Case {
    std::string what;
    Error err;
    std::string message;
    DWORD code;
    bool not_exist;
  };
  std::vector<Case> cases = {
      {"missing file", Stat(P("missing")).error(), "stat " + P("missing") + ": no such file or directory",
       ERROR_FILE_NOT_FOUND, true},
      {"missing directory on the way", OpenForReading(P("nodir/f")).error(),
       "open " + P("nodir/f") + ": no such file or directory", ERROR_PATH_NOT_FOUND, true},
      {"a file in the way", OpenForReading(P("file/f")).error(),
       "open " + P("file/f") + ": not a directory", ERROR_DIRECTORY, false},
      {"a taken name", CreateExclusive(P("file"), 0644).error(), "open " + P("file") + ": file exists",
       ERROR_FILE_EXISTS, false},
      {"a directory written as a file", OpenForWriting(P("dir"), 0644).error(),
       "open " + P("dir") + ": is a directory", 336, false},
      {"a file renamed over a directory", Rename(P("file"), P("dir")),
       "rename " + P("file") + " " + P("dir") + ": is a directory", 336, false},
      {"a directory that is not empty", Remove(P("dir")), "remove " + P("dir") + ": directory not empty",
       ERROR_DIR_NOT_EMPTY, false},
      {"a directory read as a file", ReadFile(P("dir"), 100).error(),
       "read " + P("dir") + ": is a directory", 336, false},
  };
  if (readonly_refused) {
    cases.push_back({"a read-only file", OpenForWriting(P("readonly"), 0644).error(),
                     "open " + P("readonly") + ": permission denied", ERROR_ACCESS_DENIED, false});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(c.err.message(), c.message) << c.what;
    const SysError* sys = c.err.As<SysError>();
    ASSERT_NE(sys, nullptr) << c.what;
    EXPECT_EQ(static_cast<DWORD>(sys->code), c.code) << c.what;
    EXPECT_EQ(c.err.Is(ErrNotExist()), c.not_exist) << c.what;
  }
  EXPECT_TRUE(CreateExclusive(P("file"), 0644).error().Is(ErrExist()));
  SetFileAttributesW(readonly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WindowsFsTest, HiddenFilesStayHiddenWhenRewritten) {
  Write("side", "v1");
  ASSERT_TRUE(SetHidden(P("side")).ok());
  // Hidden, and neither read-only nor a system file (Wine adds "archive").
  const DWORD attributes = GetFileAttributesW(U8Path(P("side")).wstring().c_str());
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM),
            DWORD{FILE_ATTRIBUTE_HIDDEN});
  // Still listed, statted and rewritten like any file.
  Result<std::vector<DirEntry>> listed = ReadDir(dir_.path());
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 1u);
  Result<File> f = OpenForWriting(P("side"), 0755);
  ASSERT_TRUE(f.ok()) << f.error().message();
  ASSERT_TRUE(f->WriteAt(0, "v2").ok());
  ASSERT_TRUE(f->Close().ok());
  EXPECT_EQ(corvane::testing::ReadWholeFile(P("side")), "v2");
  EXPECT_TRUE(GetFileAttributesW(U8Path(P("side")).wstring().c_str()) & FILE_ATTRIBUTE_HIDDEN);
  EXPECT_TRUE(Remove(P("side")).ok());
  EXPECT_EQ(SetHidden(P("side")).message(), "chattr " + P("side") + ": no such file or directory");
}

// Standard output replaced by a pipe for the life of the object.
class StdoutPipe {
 public:
  StdoutPipe() {
    saved_ = GetStdHandle(STD_OUTPUT_HANDLE);
    CreatePipe(&read_, &write_, nullptr, 1 << 16);
    SetStdHandle(STD_OUTPUT_HANDLE, write_);
  }
  ~StdoutPipe() {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    CloseHandle(read_);
    if (write_) CloseHandle(write_);
  }
  // Everything written so far.
  std::string Drain() {
    SetStdHandle(STD_OUTPUT_HANDLE, saved_);
    CloseHandle(write_);
    write_ = nullptr;
    std::string out;
    char buf[4096];
    DWORD n = 0;
    while (::ReadFile(read_, buf, sizeof buf, &n, nullptr) && n > 0) out.append(buf, n);
    return out;
  }

 private:
  HANDLE saved_ = nullptr, read_ = nullptr, write_ = nullptr;
};

TEST(WindowsNamesTest, NamesAreCountedInUtf16Units) {
  // NTFS takes 255 UTF-16 units in a name, whatever their UTF-8 length.
  EXPECT_EQ(NameUnits("report.pdf"), 10u);
  EXPECT_EQ(NameUnits("\xc3\xa9t\xc3\xa9"), 3u);          // "été": 5 bytes
  EXPECT_EQ(NameUnits("\xe6\x96\x87"), 1u);                // one CJK character: 3 bytes
  EXPECT_EQ(NameUnits("\xf0\x9f\x8e\x89"), 2u);           // beyond U+FFFF: a surrogate pair
  std::string long_name;
  for (int i = 0; i < 250; ++i) long_name += "\xc3\xa9";
  EXPECT_EQ(NameUnits(long_name), 250u);  // 500 bytes, and still a name NTFS takes
}

TEST(WindowsConsoleTest, WritesToAPipeAreTheBytesAsGiven) {
  StdoutPipe pipe;
  EXPECT_FALSE(IsConsole(Stream::kStdout));
  EXPECT_EQ(ConsoleWidth(Stream::kStdout), 80);
  const std::string text = "line\nnext \xe2\x96\x88 \x1b[32mgreen\x1b[0m\n";
  Write(Stream::kStdout, text);
  Write(Stream::kStdout, "");
  EXPECT_EQ(pipe.Drain(), text);  // no "\r\n", no code page
}

TEST(WindowsEnvTest, TheProcessBlockHoldsUtf8ValuesAndChildrenSeeThem) {
  const std::string name = "CORVANE_WINDOWS_TEST";
  ASSERT_TRUE(Unsetenv(name).ok());
  EXPECT_EQ(Getenv(name), std::nullopt);
  const std::string value = "inherited caf\xc3\xa9 \xe6\x97\xa5 " + std::string(600, 'v');  // longer than a first guess
  ASSERT_TRUE(Setenv(name, value).ok());
  EXPECT_EQ(Getenv(name), value);
  // Names are matched without regard to case, as Windows does.
  EXPECT_EQ(Getenv("corvane_windows_test"), value);
  // (The child writes in its console code page: only the ASCII part is
  // compared.)
  Result<CommandResult> child = RunShellCommand("echo %CORVANE_WINDOWS_TEST:~0,9%", 100);
  ASSERT_TRUE(child.ok()) << child.error().message();
  EXPECT_EQ(child->output, "inherited\r\n");
  // Set to nothing is not unset.
  ASSERT_TRUE(Setenv(name, "").ok());
  EXPECT_EQ(Getenv(name), std::optional<std::string>(""));
  EXPECT_EQ(GetenvOr(name, "fallback"), "");
  ASSERT_TRUE(Unsetenv(name).ok());
  EXPECT_EQ(GetenvOr(name, "fallback"), "fallback");
  EXPECT_TRUE(Unsetenv(name).ok());  // unsetting twice is fine
  EXPECT_FALSE(Setenv("A=B", "x").ok());
}

TEST(WindowsEnvTest, ExecutablePathNamesThisProgram) {
  Result<std::string> exe = ExecutablePath();
  ASSERT_TRUE(exe.ok()) << exe.error().message();
  EXPECT_TRUE(stdfs::path(U8Path(*exe)).is_absolute()) << *exe;
  EXPECT_EQ(U8Path(*exe).filename(), "unit_platform.exe");
  Result<FileStat> st = Stat(*exe);
  ASSERT_TRUE(st.ok()) << st.error().message();
  EXPECT_EQ(st->type, FileType::kRegular);
  EXPECT_STREQ(OsName(), "windows");
  EXPECT_STREQ(ExeSuffix(), ".exe");
}

TEST(WindowsMediaTypesTest, TheRegistrysContentTypesAreRead) {
  // A key written under the classes root (Windows keeps it in the user's
  // own classes when the machine's are not writable; Wine's classes root is
  // the machine's and takes it).
  HKEY root = HKEY_CLASSES_ROOT;
  const wchar_t* path = L".corvanetest";
  HKEY key;
  if (RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    root = HKEY_CURRENT_USER;
    path = L"Software\\Classes\\.corvanetest";
    ASSERT_EQ(RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
  }
  const wchar_t type[] = L"application/x-corvane-t\u00e9st";
  RegSetValueExW(key, L"Content Type", 0, REG_SZ, reinterpret_cast<const BYTE*>(type), sizeof type);
  RegCloseKey(key);
  const std::vector<std::pair<std::string, std::string>> types = RegisteredContentTypes();
  RegDeleteKeyW(root, path);
  bool found = false;
  for (const auto& [ext, content_type] : types) {
    EXPECT_GE(ext.size(), 2u);
    EXPECT_EQ(ext[0], '.');
    EXPECT_FALSE(content_type.empty()) << ext;
    if (ext == ".corvanetest") {
      found = true;
      EXPECT_EQ(content_type, "application/x-corvane-t\xc3\xa9st");
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(MimeTypesFiles().empty());
}

TEST(WindowsSocketErrorTest, WinsockCodesAreClassifiedAndWorded) {
  struct Case {
    long code;
    SocketErrorKind kind;
  };
  const Case cases[] = {
      {0, SocketErrorKind::kNone},
      {WSAECONNREFUSED, SocketErrorKind::kRefused},
      {WSAECONNRESET, SocketErrorKind::kReset},
      {WSAETIMEDOUT, SocketErrorKind::kTimedOut},
      {WSAEMFILE, SocketErrorKind::kTooManyOpenFiles},
      {WSAENETUNREACH, SocketErrorKind::kOther},
      {111, SocketErrorKind::kOther},  // Linux's ECONNREFUSED means nothing here
  };
  for (const Case& c : cases) EXPECT_EQ(ClassifySocketError(c.code), c.kind) << c.code;
  const std::string text = SocketErrorText(WSAECONNREFUSED);
  EXPECT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_NE(text.back(), '.');
}

}  // namespace
}  // namespace corvane::platform

#endif  // _WIN32
