// Local text files as Windows editors save them: Notepad's UTF-8 with a
// byte order mark and its "Unicode" (UTF-16 with a mark) read as the UTF-8
// text they hold; forms that cannot be read are named.
#include "base/text_file.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// "{é😀}\r\n" in UTF-16, little- and big-endian, without the mark.
const std::string kLe("{\0\xE9\0\x3D\xD8\x00\xDE}\0\r\0\n\0", 14);
const std::string kBe("\0{\0\xE9\xD8\x3D\xDE\x00\0}\0\r\0\n", 14);
const std::string kText = "{\xC3\xA9\xF0\x9F\x98\x80}\r\n";

TEST(DecodeTextFile, ReadsTheFormsEditorsSave) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string text;
  };
  const Row rows[] = {
      {"UTF-8 as it is", kText, kText},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + kText, kText},
      {"UTF-16LE with its mark", "\xFF\xFE" + kLe, kText},
      {"UTF-16BE with its mark", "\xFE\xFF" + kBe, kText},
      {"a mark alone", "\xFF\xFE", ""},
      {"empty", "", ""},
      // Bytes that are not UTF-8 are the reader's business, as before.
      {"not UTF-8", "a\xFF\xFE", "a\xFF\xFE"},
      {"one byte", "{", "{"},
      {"a mark inside stays", "a\xEF\xBB\xBF", "a\xEF\xBB\xBF"},
  };
  for (const Row& r : rows) {
    Result<std::string> got = DecodeTextFile(r.bytes);
    ASSERT_TRUE(got.ok()) << r.name << ": " << got.error().message();
    EXPECT_EQ(*got, r.text) << r.name;
  }
}

TEST(DecodeTextFile, NamesTheEncodingItCannotRead) {
  struct Row {
    const char* name;
    std::string bytes;
    std::string error;
  };
  const Row rows[] = {
      {"UTF-32LE", std::string("\xFF\xFE\0\0{\0\0\0", 8),
       "the file is UTF-32LE text, which is not read: save it as UTF-8"},
      {"UTF-32BE", std::string("\0\0\xFE\xFF\0\0\0{", 8),
       "the file is UTF-32BE text, which is not read: save it as UTF-8"},
      {"UTF-16LE cut in a character", "\xFF\xFE" + kLe + "x",
       "the file is UTF-16LE text but ends in the middle of a character"},
      {"UTF-16LE lone high surrogate at the end", std::string("\xFF\xFE{\0\x3D\xD8", 6),
       "the file is UTF-16LE text but does not decode: an unpaired surrogate at byte 4"},
      {"UTF-16BE lone low surrogate", std::string("\xFE\xFF\xDE\x00\0}", 6),
       "the file is UTF-16BE text but does not decode: an unpaired surrogate at byte 2"},
      {"UTF-16LE high surrogate before a letter", std::string("\xFF\xFE\x3D\xD8{\0", 6),
       "the file is UTF-16LE text but does not decode: an unpaired surrogate at byte 2"},
      {"UTF-16LE without its mark", kLe,
       "the file looks like UTF-16LE text without a byte order mark, which is not read: save it "
       "as UTF-8"},
      {"UTF-16BE without its mark", kBe,
       "the file looks like UTF-16BE text without a byte order mark, which is not read: save it "
       "as UTF-8"},
  };
  for (const Row& r : rows) {
    Result<std::string> got = DecodeTextFile(r.bytes);
    ASSERT_FALSE(got.ok()) << r.name;
    EXPECT_EQ(got.error().message(), r.error) << r.name;
  }
}

}  // namespace
}  // namespace corvane
