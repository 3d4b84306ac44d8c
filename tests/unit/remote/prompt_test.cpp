/*
 * Runs the masked token prompt without a terminal. Type feeds ScriptedKeys into RunMaskedInput
 * while Screen collects every byte drawn, and the tests then check the returned text, the errors
 * and the exact escape sequences. DisplayCells, which measures text in terminal columns, is tested
 * by itself at the end.
 */
#include "remote/prompt.h"

#include <gtest/gtest.h>

#include <deque>

namespace corvane::remote {
namespace {

// Keys as the terminal would deliver them; an empty chunk is a time-out.
class ScriptedKeys : public KeySource {
 public:
  explicit ScriptedKeys(std::deque<std::string> chunks) : chunks_(std::move(chunks)) {}
  Result<std::string> Read(std::chrono::milliseconds) override {
    // A script without Enter ends the prompt with an error rather than hanging it. The time-out
    // argument is ignored, so no test really waits.
    if (chunks_.empty()) return Error::New("EOF");
    std::string c = chunks_.front();
    chunks_.pop_front();
    return c;
  }

 private:
  std::deque<std::string> chunks_;
};

struct Screen {
  std::string out;
  int width = 80;
  // The callbacks point to this Screen, so it must outlive the prompt.
  PromptScreen View(bool color = false) {
    PromptScreen s;
    s.write = [this](std::string_view text) { out.append(text); };
    s.width = [this] { return width; };
    s.color = color;
    return s;
  }
  // The text of the last drawn line.
  std::string LastLine() const {
    // A drawn line starts with return, erase and the bar character U+2503. The closing erase has
    // no bar and is followed by the code that shows the cursor, which marks where the last line
    // ends.
    size_t at = out.rfind("\r\x1b[2K\xe2\x94\x83");
    size_t end = out.rfind("\r\x1b[2K\x1b[?25h");
    return at == std::string::npos ? "" : out.substr(at, end - at);
  }
};

Result<std::string> Type(std::deque<std::string> keys, Screen* screen, bool color = false) {
  Context ctx;
  ScriptedKeys source(std::move(keys));
  return RunMaskedInput(ctx, source, screen->View(color));
}

TEST(MaskedInput, EnterAcceptsWhatWasTyped) {
  // Some literals are split after \x7f because a hex escape would otherwise take the following "d"
  // or "e" as another digit. In the last case the text after Enter comes in the same chunk and is
  // dropped.
  struct Case {
    std::deque<std::string> keys;
    std::string want;
  } cases[] = {
      {{"abc\r"}, "abc"},
      {{"a", "", "b", "\n"}, "ab"},                   // time-outs in between
      {{"\r"}, ""},                                   // empty is accepted
      {{"ab\tc\x1b[Z\r"}, "abc"},                     // Tab and Shift+Tab do nothing
      {{"ab\x1b[D\x1b[Ac\x1bOP\r"}, "abc"},           // arrows and F1 are ignored
      {{"abc\x7f\x7f" "d\r"}, "ad"},                  // Backspace
      {{"h\xc3\xa9\x7f" "e\r"}, "he"},                // Backspace removes a whole character
      {{"abc\x15xyz\r"}, "xyz"},                      // Ctrl+U clears
      {{"pasted-token-text\rignored"}, "pasted-token-text"},
  };
  for (const auto& c : cases) {
    Screen screen;
    Result<std::string> r = Type(c.keys, &screen);
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, c.want);
  }
}

TEST(MaskedInput, CtrlCAbortsAndReadErrorsEndThePrompt) {
  Screen screen;
  Result<std::string> r = Type({"secret", "\x03"}, &screen);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(ErrUserAborted()));
  EXPECT_EQ(r.error().message(), "user aborted");

  r = Type({"abc"}, &screen);  // input ends without Enter
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "EOF");

  Context ctx;
  // Enter is already waiting in the keys, yet the cancelled context wins and nothing is accepted.
  ctx.Cancel();
  ScriptedKeys keys({"a\r"});
  r = RunMaskedInput(ctx, keys, screen.View());
  EXPECT_TRUE(r.error().Is(ContextCanceled()));
}

TEST(MaskedInput, ShowsOneStarPerCellAndNeverTheText) {
  Screen screen;
  ASSERT_TRUE(Type({"s3cr\xe6\xbc\xa2", "\r"}, &screen).ok());  // 4 narrow + 1 wide
  EXPECT_EQ(screen.out.find("s3cr"), std::string::npos);
  // Four narrow characters and one of two cells make six stars; the inverse-video space after them
  // is the prompt's own cursor.
  EXPECT_NE(screen.out.find("\xe2\x94\x83 Enter Token: ******\x1b[7m \x1b[0m"), std::string::npos);
  // Erased and the terminal cursor given back at the end.
  EXPECT_EQ(screen.out.substr(screen.out.size() - 11), "\r\x1b[2K\x1b[?25h");
  EXPECT_EQ(screen.out.substr(0, 6), "\x1b[?25l");
}

TEST(MaskedInput, CursorBlinksOnTimeOuts) {
  Screen screen;
  ASSERT_TRUE(Type({"ab", "", "\r"}, &screen).ok());
  // The time-out redraws the cursor cell as a plain space; the \r belongs to the next redraw.
  EXPECT_NE(screen.out.find("Enter Token: ** \r"), std::string::npos);  // cursor off
}

TEST(MaskedInput, LongInputStaysOnOneLine) {
  Screen screen;
  screen.width = 30;
  ASSERT_TRUE(Type({std::string(200, 'x'), "\r"}, &screen).ok());
  std::string line = screen.LastLine();
  // The bar, a space and "Enter Token: " take 15 cells, 13 stars and the cursor take 14, so 29 of
  // the 30 columns are used.
  EXPECT_EQ(line, "\r\x1b[2K\xe2\x94\x83 Enter Token: " + std::string(13, '*') + "\x1b[7m \x1b[0m");
}

TEST(MaskedInput, ColourOnlyWhenAllowed) {
  Screen plain, coloured;
  ASSERT_TRUE(Type({"\r"}, &plain, false).ok());
  ASSERT_TRUE(Type({"\r"}, &coloured, true).ok());
  // This prefix selects a 256-colour foreground. The inverse-video cursor is not counted as colour
  // and is drawn either way.
  EXPECT_EQ(plain.out.find("\x1b[38;5;"), std::string::npos);
  EXPECT_NE(coloured.out.find("\x1b[38;5;"), std::string::npos);
}

TEST(DisplayCells, WideCharactersCountTwo) {
  EXPECT_EQ(DisplayCells("abc"), 3);
  EXPECT_EQ(DisplayCells("\xe6\xbc\xa2\xe5\xad\x97"), 4);  // two CJK ideographs
  EXPECT_EQ(DisplayCells("e\xcc\x81"), 1);                 // e + combining acute
  EXPECT_EQ(DisplayCells("\xff\xfe"), 2);                  // malformed bytes count one each
}

}  // namespace
}  // namespace corvane::remote
