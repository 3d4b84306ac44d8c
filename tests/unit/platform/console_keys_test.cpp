// The Windows console's key records as the prompt reads them: the bytes a
// POSIX terminal would send for the same keys.
#ifdef _WIN32

#include "platform/console_keys_windows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane::platform::windows {
namespace {

// The defaults describe one press without text or modifiers, so {VK_UP} is a complete entry. A ch
// of 0 means that the key yields no character.
struct Key {
  WORD vk = 0;
  wchar_t ch = 0;
  DWORD state = 0;
  BOOL down = TRUE;
  WORD repeat = 1;
};

// Fields that Key does not carry, such as the scan code, stay zero.
KEY_EVENT_RECORD Record(const Key& k) {
  KEY_EVENT_RECORD r{};
  r.bKeyDown = k.down;
  r.wRepeatCount = k.repeat;
  r.wVirtualKeyCode = k.vk;
  r.uChar.UnicodeChar = k.ch;
  r.dwControlKeyState = k.state;
  return r;
}

// The surrogate row combines 0xD83D and 0xDE00 into U+1F600, four bytes in UTF-8. The literal
// "\x1b" "f" is split because a hex escape would otherwise take the f as another digit.
TEST(KeyTranslator, GivesTheBytesATerminalSendsForEachKey) {
  struct Case {
    const char* name;
    std::vector<Key> keys;
    std::string want;
  } cases[] = {
      {"text", {{'A', L'a'}, {'B', L'B', SHIFT_PRESSED}}, "aB"},
      {"non-ASCII text as UTF-8", {{0, L'\u00fc'}, {0, L'\u6587'}}, "\xc3\xbc\xe6\x96\x87"},
      {"a surrogate pair is one character",
       {{0, static_cast<wchar_t>(0xD83D)}, {0, static_cast<wchar_t>(0xDE00)}},
       "\xf0\x9f\x98\x80"},
      {"a lone second half is dropped", {{0, static_cast<wchar_t>(0xDE00)}, {'X', L'x'}}, "x"},
      {"enter, backspace, tab", {{VK_RETURN, L'\r'}, {VK_BACK, L'\b'}, {VK_TAB, L'\t'}},
       "\r\x7f\t"},
      {"shift+tab", {{VK_TAB, L'\t', SHIFT_PRESSED}}, "\x1b[Z"},
      {"arrows, home, end, delete",
       {{VK_UP}, {VK_DOWN}, {VK_RIGHT}, {VK_LEFT}, {VK_HOME}, {VK_END}, {VK_DELETE}},
       "\x1b[A\x1b[B\x1b[C\x1b[D\x1b[H\x1b[F\x1b[3~"},
      {"ctrl+c in raw mode", {{'C', L'\x03', LEFT_CTRL_PRESSED}}, "\x03"},
      {"alt prefixes ESC", {{'F', L'f', LEFT_ALT_PRESSED}}, "\x1b" "f"},
      {"releases and keys without text add nothing",
       {{'A', L'a', 0, FALSE}, {VK_SHIFT}, {VK_CONTROL}, {VK_F5}}, ""},
      {"a repeat count repeats", {{'Z', L'z', 0, TRUE, 3}, {VK_BACK, L'\b', 0, TRUE, 2}},
       "zzz\x7f\x7f"},
  };
  for (const Case& c : cases) {
    // Each row gets a fresh translator: it has to remember the first half of a surrogate pair
    // between calls, and that state must not reach the next row.
    KeyTranslator keys;
    std::string out;
    // Add appends to out, so the result is the whole key sequence in order.
    for (const Key& k : c.keys) keys.Add(Record(k), &out);
    EXPECT_EQ(out, c.want) << c.name;
  }
}

}  // namespace
}  // namespace corvane::platform::windows

#endif  // _WIN32
