#include "base/terminal_text.h"

#include <gtest/gtest.h>

#include "hostile_texts.h"

namespace corvane {
namespace {

TEST(EscapeControls, WritesEveryControlAsAnEscape) {
  for (const auto& c : testing::kHostileTexts) {
    EXPECT_EQ(EscapeControls(c.raw), c.shown) << c.name;
  }
}

TEST(EscapeControls, LeavesOrdinaryTextAsItIs) {
  for (const char* text : testing::kOrdinaryTexts) EXPECT_EQ(EscapeControls(text), text) << text;
}

// A value inside one of the program's lines (a path pasted with its line
// end, a store's message) must not end that line.
TEST(EscapeValue, WritesLineFeedsAsEscapesToo) {
  struct Row {
    const char* raw;
    const char* shown;
  };
  const Row rows[] = {
      {"./tok.json\r\n", "./tok.json\\x0d\\x0a"},
      {"a\nb", "a\\x0ab"},
      {"fake\n[12:00:00] Error - x", "fake\\x0a[12:00:00] Error - x"},
      {"tab\tstays", "tab\tstays"},
      {"already \\x0a escaped", "already \\x0a escaped"},
  };
  for (const Row& r : rows) EXPECT_EQ(EscapeValue(r.raw), r.shown) << r.raw;
  for (const auto& c : testing::kHostileTexts) EXPECT_EQ(EscapeValue(c.raw), c.shown) << c.name;
  // Escaping twice changes nothing.
  for (const auto& c : testing::kHostileTexts) {
    EXPECT_EQ(EscapeValue(EscapeValue(c.raw)), c.shown) << c.name;
    EXPECT_EQ(EscapeControls(EscapeValue(c.raw)), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace corvane
