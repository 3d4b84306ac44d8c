/*
 * Checks how a file's Content-Type is chosen: by its extension first, and by the first bytes of
 * its content when the extension settles nothing. The tests go from the parts to the whole:
 * cutting the extension from a path, building a lookup table from built-in and registered types,
 * parsing mime.types text and files into entries for that table, then ChooseContentType over all
 * of it. An empty string stands for "no type" throughout. Most tests build their own table, so the
 * host's registrations matter only to the last one, which uses the process-wide table.
 */
#include "transfer/content_type.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

namespace corvane::transfer {
namespace {

TEST(FileExtensionTest, TakesTheLastDotOfTheLastElement) {
  struct Case {
    const char* path;
    const char* want;
  };
  // Both separators count on every host, so a dot in a directory name such as "data.old" gives no
  // extension. A leading dot counts like any other: ".bashrc" is all extension. The case of the
  // letters is kept here; folding it is the table's work.
  const Case cases[] = {
      {"report.pdf", ".pdf"},
      {"archive.tar.gz", ".gz"},
      {"C:\\data\\SUMMER.JPG", ".JPG"},
      {"/home/u/data.old/readme", ""},
      {"C:\\data.old\\readme", ""},
      {"noext", ""},
      {"", ""},
      {".bashrc", ".bashrc"},
      {"trailing.", "."},
      {"dir/.hidden.txt", ".txt"},
  };
  for (const Case& c : cases) EXPECT_EQ(FileExtension(c.path), c.want) << c.path;
}

TEST(MediaTypeTableTest, BuiltinTypesIgnoreCase) {
  MediaTypeTable table = MediaTypeTable::Build({});
  EXPECT_EQ(table.Lookup(".jpg"), "image/jpeg");
  EXPECT_EQ(table.Lookup(".JPG"), "image/jpeg");
  EXPECT_EQ(table.Lookup(".Html"), "text/html; charset=utf-8");
  EXPECT_EQ(table.Lookup(".js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(table.Lookup(".wasm"), "application/wasm");
  EXPECT_EQ(table.Lookup(".xml"), "text/xml; charset=utf-8");
  // There is no built-in type for ".gz", which is why later tests can register one and know where
  // the answer came from.
  EXPECT_EQ(table.Lookup(".gz"), "");
  EXPECT_EQ(table.Lookup("jpg"), "");  // the dot belongs to the extension
  EXPECT_EQ(table.Lookup(""), "");
}

TEST(MediaTypeTableTest, RegisteredTypesWinOverBuiltinOnes) {
  // Keys are folded when the table is built, so ".GZ" answers for ".gz". An entry with a bare dot
  // or an empty type must leave nothing to be found.
  MediaTypeTable table = MediaTypeTable::Build({
      {".html", "text/html"},
      {".GZ", "application/gzip"},
      {".", "bad/extension"},
      {"csv", "bad/no-dot"},
      {".empty", ""},
  });
  EXPECT_EQ(table.Lookup(".html"), "text/html");
  // Registering ".html" replaces that one extension only; ".htm" keeps its built-in type.
  EXPECT_EQ(table.Lookup(".HTM"), "text/html; charset=utf-8");
  EXPECT_EQ(table.Lookup(".gz"), "application/gzip");
  EXPECT_EQ(table.Lookup("."), "");
  EXPECT_EQ(table.Lookup(".empty"), "");
}

TEST(MediaTypeTableTest, ScriptsRegisteredAsPlainTextAreIgnored) {
  struct Case {
    const char* registered;
    const char* want;
  };
  // Plain text is passed over for scripts when it has no charset or has utf-8. With utf-16 the
  // registered value stands, as does any type other than plain text here.
  const Case cases[] = {
      {"text/plain", "text/javascript; charset=utf-8"},
      {"text/plain; charset=utf-8", "text/javascript; charset=utf-8"},
      {"application/javascript", "application/javascript"},
      {"text/plain; charset=utf-16", "text/plain; charset=utf-16"},
  };
  for (const Case& c : cases) {
    MediaTypeTable table = MediaTypeTable::Build({{".JS", c.registered}});
    EXPECT_EQ(table.Lookup(".js"), c.want) << c.registered;
  }
  // Only ".js" has the exception.
  EXPECT_EQ(MediaTypeTable::Build({{".mjs", "text/plain"}}).Lookup(".mjs"), "text/plain");
}

TEST(MimeTypesFileTest, ParsesTypesExtensionsAndComments) {
  auto entries = ParseMimeTypes(
      "# comment line\n"
      "\n"
      "application/json\t\t\t\tjson\n"
      "image/jpeg  jpeg JPG jpe   # trailing comment\r\n"
      "text/x-no-extensions\n"
      "notatype ext\n"
      "   text/css css");
  // One entry for each extension, in file order and in lower case ("JPG" becomes ".jpg"). A type
  // without extensions and a word without a slash give none, and the last line counts though no
  // newline ends it.
  std::vector<MediaTypeEntry> want = {
      {".json", "application/json"}, {".jpeg", "image/jpeg"}, {".jpg", "image/jpeg"},
      {".jpe", "image/jpeg"},        {".css", "text/css"},
  };
  EXPECT_EQ(entries, want);
}

class MimeTypesFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ct_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
            std::to_string(reinterpret_cast<uintptr_t>(this)));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& text) {
    std::string path = (dir_ / name).string();
    // Binary mode keeps line ends as given on every host. The unnamed stream closes at the end of
    // this statement, so the text is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::filesystem::path dir_;
};

TEST_F(MimeTypesFilesTest, EarlierFileWinsAndMissingFilesAreSkipped) {
  std::string first = Write("system.types", "text/html html\ntext/javascript js\n");
  std::string second = Write("server.types", "application/xhtml+xml html\nfont/woff2 woff2\n");
  // Both files list html, and the first one's type must win. The ".js" type without a charset
  // shows that an entry from a file also beats the built-in one.
  auto entries = LoadMimeTypesFiles({(dir_ / "missing").string(), first, second});
  MediaTypeTable table = MediaTypeTable::Build(entries);
  EXPECT_EQ(table.Lookup(".html"), "text/html");
  EXPECT_EQ(table.Lookup(".woff2"), "font/woff2");
  EXPECT_EQ(table.Lookup(".js"), "text/javascript");
}

TEST_F(MimeTypesFilesTest, PlainTextScriptFromFileKeepsBuiltinType) {
  // Only the js half of this line is dropped; txt, listed beside it, still takes the file's type.
  std::string path = Write("mime.types", "text/plain txt js\n");
  MediaTypeTable table = MediaTypeTable::Build(LoadMimeTypesFiles({path}));
  EXPECT_EQ(table.Lookup(".js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(table.Lookup(".txt"), "text/plain");
}

// A head reader over fixed content that records how it was called.
struct FakeFile {
  // Tests fill this struct by position, content and then fail, so the order of the fields matters.
  std::string content;
  bool fail = false;
  int reads = 0;
  size_t asked = 0;
  HeadReader Reader() {
    // The reader holds a pointer to this object and must not outlive it. A failing read is counted
    // too, and content shorter than n comes back whole.
    return [this](size_t n) -> Result<std::string> {
      ++reads;
      asked = n;
      if (fail) return Error::New("read failed");
      return content.substr(0, n);
    };
  }
};

TEST(ChooseContentTypeTest, ExtensionFirstThenSniffing) {
  MediaTypeTable table = MediaTypeTable::Build({{".gz", "application/gzip"}});
  struct Case {
    const char* path;
    std::string content;
    const char* want;
    bool reads;
  };
  // The first case has content that contradicts its extension, to show that the content is not
  // consulted. The two-byte blob needs its explicit length, as its leading NUL would otherwise
  // make it empty.
  const Case cases[] = {
      {"C:\\photos\\SUMMER.JPG", "not really a jpeg", "image/jpeg", false},
      {"/data/archive.tar.gz", "", "application/gzip", false},
      {"/data/report", "%PDF-1.4\n", "application/pdf", true},
      {"/data/empty", "", "text/plain; charset=utf-8", true},
      {"/data/blob.unknownext", std::string("\x00\x01", 2), "application/octet-stream", true},
      {"/data.old/page", "<html><body>", "text/html; charset=utf-8", true},
  };
  for (const Case& c : cases) {
    FakeFile file{c.content};
    EXPECT_EQ(ChooseContentType(c.path, file.Reader(), table), c.want) << c.path;
    EXPECT_EQ(file.reads, c.reads ? 1 : 0) << c.path;
    if (c.reads) {
      // The request is for 512 bytes however short the content is.
      EXPECT_EQ(file.asked, 512u) << c.path;
    }
  }
}

TEST(ChooseContentTypeTest, RegisteredTypesThatCannotBeSentArePassedOver) {
  // What a registry (or a mime.types file) may hold: values that would end
  // the Content-Type header and start others, escape sequences, a NUL and
  // what follows it (a string value stored with its length), bytes beyond
  // ASCII. Each extension keeps its built-in type, or its content decides.
  const std::vector<MediaTypeEntry> registry = {
      {".html", "text/html\r\nX-Amz-Acl: public-read"},
      {".png", "image/png\nx-amz-meta-a: b"},
      {".xyz", "application/x-xyz\x1b[2J"},
      {".abc", std::string("text/abc\0junk", 13)},
      {".tab", "text/a\tb"},
      {".del", "text/a\x7f"},
      {".c1", "text/a\xc2\x9b"},
      {".utf", "t\xc3\xa9xt/plain"},
      {".ok", "application/x-ok; charset=utf-8"},
  };
  // The ".abc" value is built with its length, 8 + 1 + 4 = 13 bytes; without it the literal would
  // stop at the NUL and register a harmless "text/abc".
  const MediaTypeTable table = MediaTypeTable::Build(registry);
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"page.html", "text/html; charset=utf-8"},
      {"photo.PNG", "image/png"},
      {"data.xyz", "application/pdf"},
      {"data.abc", "application/pdf"},
      {"data.tab", "application/pdf"},
      {"data.del", "application/pdf"},
      {"data.c1", "application/pdf"},
      {"data.utf", "application/pdf"},
      {"data.ok", "application/x-ok; charset=utf-8"},
  };
  for (const Case& c : cases) {
    // Every path gets the same PDF head, so "application/pdf" means the content decided, while the
    // html and PNG answers can only come from the built-in types.
    FakeFile file{"%PDF-1.7\n"};
    EXPECT_EQ(ChooseContentType(c.path, file.Reader(), table), c.want) << c.path;
  }
}

TEST(ChooseContentTypeTest, FailedReadLeavesTypeEmpty) {
  // The content starts like a PDF, so the empty result comes from the failed read and not from
  // unknown bytes.
  FakeFile file{"%PDF-", /*fail=*/true};
  EXPECT_EQ(ChooseContentType("noext", file.Reader(), MediaTypeTable::Build({})), "");
}

TEST(SystemMediaTypeTableTest, BuiltOnceForConcurrentCallers) {
  // Sized before the threads start: each writes only its own slot, so no lock is needed, and the
  // slots are read after the joins.
  std::vector<const MediaTypeTable*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &SystemMediaTypeTable(); });
  }
  for (auto& t : threads) t.join();
  for (const MediaTypeTable* t : seen) EXPECT_EQ(t, seen[0]);
  // Whatever the host registers, ".js" never becomes plain text.
  EXPECT_NE(seen[0]->Lookup(".js").rfind("text/plain", 0), 0u);
}

}  // namespace
}  // namespace corvane::transfer
