// The rule for what a download's final rename may replace, with the answers
// file systems give for the target's name: NTFS and FAT find a long name by
// its 8.3 short name, and Windows refuses to replace a read-only file.
#include "platform/replace_target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {
namespace {

TEST(ReplaceTargetTest, ShortNamesOfOtherFilesAndReadOnlyFilesAreNotReplaced) {
  struct Row {
    std::string what;
    std::string to;
    std::optional<FoundEntry> found;
    std::string refusal;  // after "rename tmp dest/<to>: "; empty: go ahead
  };
  std::vector<Row> rows = {
      {"NTFS short name", "REPORT~1.TXT", FoundEntry{"Report final.txt"},
       "that name is the short name of another file, \"Report final.txt\""},
      {"short name in lower case", "report~1.txt", FoundEntry{"Report final.txt"},
       "that name is the short name of another file, \"Report final.txt\""},
      {"FAT short name", "PHOTOS~2.JPG", FoundEntry{"photos 2024 summer.jpg"},
       "that name is the short name of another file, \"photos 2024 summer.jpg\""},
      {"Wine's short name", "REPO~HNN.TXT", FoundEntry{"Report final.txt"},
       "that name is the short name of another file, \"Report final.txt\""},
      {"a long name that is its own short name", "REPORT~1.TXT", FoundEntry{"REPORT~1.TXT"}, ""},
      {"the same name in other letter case", "report.txt", FoundEntry{"Report.TXT"}, ""},
      {"nothing there", "new.txt", std::nullopt, ""},
      {"read-only file", "q1.pdf", FoundEntry{"q1.pdf", true},
       "the file is read-only"},
      {"read-only file in other letter case", "Q1.PDF", FoundEntry{"q1.pdf", true},
       "the file is read-only"},
      {"a directory (the rename says so itself)", "sub", FoundEntry{"sub", false, true}, ""},
  };
#ifdef _WIN32
  // Windows folds letter case beyond ASCII as well.
  rows.push_back({"non-ASCII letter case", "\xc3\xa4rger.txt", FoundEntry{"\xc3\x84rger.txt"}, ""});
#endif
  for (const Row& row : rows) {
    Error err = RefuseReplacement(row.to, row.found, "dest/tmp123", "dest/" + row.to);
    if (row.refusal.empty()) {
      EXPECT_TRUE(err.ok()) << row.what << ": " << err.message();
      continue;
    }
    EXPECT_EQ(err.message(), "rename dest/tmp123 dest/" + row.to + ": " + row.refusal) << row.what;
    EXPECT_EQ(err.Is(ErrShortNameOfAnotherFile()), row.refusal != "the file is read-only")
        << row.what;
    EXPECT_EQ(err.Is(ErrReadOnlyFile()), row.refusal == "the file is read-only") << row.what;
  }
}

}  // namespace
}  // namespace corvane::platform
