// The token prompt on a real Windows console: key events written into the
// console's input buffer (typed text, Backspace, Enter, Ctrl+C) reach the
// masked input through the platform's console layer, and the plain
// "Password: " line of TERM=dumb reads them the same way.
#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/env.h"
#include "remote/prompt.h"

namespace corvane::remote {
namespace {

// A console of this process's own, its input buffer as standard input for
// the life of the object (the other standard handles stay, so output still
// goes where the test runner reads it). The console itself stays for the
// rest of the process: under Wine, letting it go ends the process.
class ConsoleInput {
 public:
  ConsoleInput() {
    saved_ = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE), err = GetStdHandle(STD_ERROR_HANDLE);
    if (!AllocConsole() && GetLastError() != ERROR_ACCESS_DENIED) return;  // denied: one exists
    SetStdHandle(STD_OUTPUT_HANDLE, out);
    SetStdHandle(STD_ERROR_HANDLE, err);
    in_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (in_ == INVALID_HANDLE_VALUE) return;
    FlushConsoleInputBuffer(in_);
    SetStdHandle(STD_INPUT_HANDLE, in_);
  }
  ~ConsoleInput() {
    SetStdHandle(STD_INPUT_HANDLE, saved_);
    if (ok()) CloseHandle(in_);
  }
  bool ok() const { return in_ != INVALID_HANDLE_VALUE && in_ != nullptr; }
  HANDLE handle() const { return in_; }

  struct Key {
    WORD vk;
    wchar_t ch;
    DWORD state = 0;
  };
  // Queues a press and a release of each key.
  void Type(const std::vector<Key>& keys) {
    std::vector<INPUT_RECORD> records;
    for (const Key& k : keys) {
      for (BOOL down : {TRUE, FALSE}) {
        INPUT_RECORD r{};
        r.EventType = KEY_EVENT;
        r.Event.KeyEvent.bKeyDown = down;
        r.Event.KeyEvent.wRepeatCount = 1;
        r.Event.KeyEvent.wVirtualKeyCode = k.vk;
        r.Event.KeyEvent.uChar.UnicodeChar = k.ch;
        r.Event.KeyEvent.dwControlKeyState = k.state;
        records.push_back(r);
      }
    }
    DWORD written = 0;
    ASSERT_TRUE(WriteConsoleInputW(in_, records.data(), static_cast<DWORD>(records.size()),
                                   &written));
    ASSERT_EQ(written, records.size());
  }

 private:
  HANDLE saved_ = nullptr;
  HANDLE in_ = INVALID_HANDLE_VALUE;
};

using Key = ConsoleInput::Key;
const Key kBackspace{VK_BACK, L'\b'};
const Key kEnter{VK_RETURN, L'\r'};
const Key kCtrlC{'C', 0x03, LEFT_CTRL_PRESSED};

Key Text(wchar_t c) { return {0, c}; }

// Runs the prompt as the program does, TERM set to `term` ("" unset).
Result<std::string> Prompt(const std::string& term) {
  if (term.empty()) {
    platform::Unsetenv("TERM");
  } else {
    platform::Setenv("TERM", term);
  }
  Result<std::string> got = PromptToken(Context());
  platform::Unsetenv("TERM");
  return got;
}

// Waits (bounded) until the prompt has taken the console over: echo and
// line editing off (and, in raw mode, Ctrl+C as a key rather than a
// signal), so that the keys typed next are read as the prompt reads them.
bool WaitForPromptMode(HANDLE in, bool raw) {
  for (int i = 0; i < 500; ++i) {
    DWORD mode = 0;
    if (GetConsoleMode(in, &mode) && !(mode & (ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) &&
        (!raw || !(mode & ENABLE_PROCESSED_INPUT))) {
      return true;
    }
    Sleep(10);
  }
  return false;
}

TEST(ConsolePrompt, KeysOfTheConsoleReachTheMaskedInput) {
  ConsoleInput console;
  if (!console.ok()) GTEST_SKIP() << "no console input buffer could be made for this process";
  struct Case {
    const char* name;
    const char* term;
    std::vector<Key> keys;
    std::string want;  // the token; "" with `aborted`
    bool aborted = false;
  } cases[] = {
      {"typed text, edited", "", {Text(L'a'), Text(L'b'), kBackspace, Text(L'c'), kEnter}, "ac"},
      {"non-ASCII text", "", {Text(L'\u00fc'), Text(L'\u6587'), kEnter}, "\xc3\xbc\xe6\x96\x87"},
      {"Ctrl+C", "", {Text(L'x'), kCtrlC}, "", true},
      {"the plain line of a dumb terminal", "dumb",
       {Text(L'x'), Text(L'y'), kBackspace, Text(L'z'), kEnter}, "xz"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = Error::New("not run");
    std::thread prompt([&] { got = Prompt(c.term); });
    const bool ready = WaitForPromptMode(console.handle(), std::string(c.term).empty());
    // Typed either way: a prompt that never took the console over still
    // ends at the Enter.
    console.Type(ready ? c.keys : std::vector<Key>{kEnter});
    prompt.join();
    ASSERT_TRUE(ready) << c.name << ": the prompt did not switch the console's mode";
    if (c.aborted) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_TRUE(got.error().Is(ErrUserAborted())) << c.name << ": " << got.error().message();
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace corvane::remote

#endif  // _WIN32
