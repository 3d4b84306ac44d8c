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

}  // namespace
}  // namespace corvane
