// The token prompt's Windows console layer: console key events (typed
// text, Backspace, Enter, Ctrl+C) read the way RawConsole and
// ReadSecretLine read the console's input records, into the masked input
// and into the plain "Password: " line of TERM=dumb. The records come
// through the platform's record reader (a headless Wine gives a console of
// the process's own no input buffer: GetConsoleMode fails on it).
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/console_keys_windows.h"
#include "remote/prompt.h"

namespace corvane::remote {
namespace {

using platform::windows::RecordReader;

struct Key {
  WORD vk;
  wchar_t ch;
  DWORD state = 0;
};
const Key kBackspace{VK_BACK, L'\b'};
const Key kEnter{VK_RETURN, L'\r'};
const Key kCtrlC{'C', 0x03, LEFT_CTRL_PRESSED};
const Key kShift{VK_SHIFT, 0, SHIFT_PRESSED};
Key Text(wchar_t c) { return {0, c}; }

// The console's input as a queue of record batches, each key a press and a
// release, with a focus event between batches (records that are no keys);
// an empty queue is a time-out.
class Console {
 public:
  void Type(const std::vector<Key>& keys) {
    std::vector<INPUT_RECORD> batch;
    for (const Key& k : keys) {
      for (BOOL down : {TRUE, FALSE}) {
        INPUT_RECORD r{};
        r.EventType = KEY_EVENT;
        r.Event.KeyEvent.bKeyDown = down;
        r.Event.KeyEvent.wRepeatCount = 1;
        r.Event.KeyEvent.wVirtualKeyCode = k.vk;
        r.Event.KeyEvent.uChar.UnicodeChar = k.ch;
        r.Event.KeyEvent.dwControlKeyState = k.state;
        batch.push_back(r);
      }
      INPUT_RECORD focus{};
      focus.EventType = FOCUS_EVENT;
      batch.push_back(focus);
      batches_.push_back(batch);
      batch.clear();
    }
  }
  RecordReader Reader() {
    return [this](std::chrono::milliseconds, std::vector<INPUT_RECORD>* out) -> Error {
      if (batches_.empty()) return Error::New("no more keys");  // the test typed too little
      out->insert(out->end(), batches_.front().begin(), batches_.front().end());
      batches_.pop_front();
      return Error();
    };
  }

 private:
  std::deque<std::vector<INPUT_RECORD>> batches_;
};

// The prompt's key source as RawConsole gives it, over `console`.
class ConsoleKeys : public KeySource {
 public:
  explicit ConsoleKeys(Console* console) : read_(console->Reader()) {}
  Result<std::string> Read(std::chrono::milliseconds timeout) override {
    return platform::windows::ReadKeys(read_, &keys_, timeout);
  }

 private:
  RecordReader read_;
  platform::windows::KeyTranslator keys_;
};

TEST(ConsolePrompt, KeysOfTheConsoleReachTheMaskedInput) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string want;  // the token; "" with `aborted`
    bool aborted = false;
  } cases[] = {
      {"typed text, edited", {Text(L'a'), kShift, Text(L'B'), kBackspace, Text(L'c'), kEnter},
       "ac"},
      {"non-ASCII text", {Text(L'\u00fc'), Text(L'\u6587'), kEnter}, "\xc3\xbc\xe6\x96\x87"},
      {"Ctrl+C", {Text(L'x'), kCtrlC}, "", true},
  };
  for (const Case& c : cases) {
    Console console;
    console.Type(c.keys);
    ConsoleKeys keys(&console);
    std::string screen;
    PromptScreen view;
    view.write = [&screen](std::string_view s) { screen.append(s); };
    view.width = [] { return 80; };
    Result<std::string> got = RunMaskedInput(Context(), keys, view);
    if (c.aborted) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_TRUE(got.error().Is(ErrUserAborted())) << c.name << ": " << got.error().message();
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    }
    EXPECT_EQ(screen.find(c.want.empty() ? "x" : c.want), std::string::npos)
        << c.name << ": the typed text was shown";
  }
}

TEST(ConsolePrompt, ThePlainLineOfADumbTerminalReadsTheSameKeys) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string want;  // "" with `eof`
    bool eof = false;
  } cases[] = {
      {"typed text, edited", {Text(L'x'), Text(L'y'), kBackspace, Text(L'z'), kEnter}, "xz"},
      {"arrows pass over", {Text(L'a'), {VK_LEFT, 0}, Text(L'b'), kEnter}, "ab"},
      {"Backspace takes a whole character", {Text(L'a'), Text(L'\u6587'), kBackspace, kEnter},
       "a"},
      {"Ctrl+Z at the start", {{'Z', 0x1a, LEFT_CTRL_PRESSED}}, "", true},
  };
  for (const Case& c : cases) {
    Console console;
    console.Type(c.keys);
    Result<std::string> got = platform::windows::ReadLine(Context(), console.Reader());
    if (c.eof) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error().message(), "EOF") << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace corvane::remote

#endif  // _WIN32
