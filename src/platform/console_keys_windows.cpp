// Thread-safety: see console_keys_windows.h.
#include "platform/console_keys_windows.h"

#include "platform/sys_error_windows.h"

namespace corvane::platform::windows {

void KeyTranslator::Add(const KEY_EVENT_RECORD& key, std::string* out) {
  if (!key.bKeyDown) return;
  for (WORD i = 0; i < (key.wRepeatCount ? key.wRepeatCount : 1); ++i) AddOne(key, out);
}

void KeyTranslator::AddOne(const KEY_EVENT_RECORD& key, std::string* out) {
  const wchar_t ch = key.uChar.UnicodeChar;
  const DWORD state = key.dwControlKeyState;
  switch (key.wVirtualKeyCode) {
    case VK_UP: out->append("\x1b[A"); return;
    case VK_DOWN: out->append("\x1b[B"); return;
    case VK_RIGHT: out->append("\x1b[C"); return;
    case VK_LEFT: out->append("\x1b[D"); return;
    case VK_HOME: out->append("\x1b[H"); return;
    case VK_END: out->append("\x1b[F"); return;
    case VK_DELETE: out->append("\x1b[3~"); return;
    case VK_BACK: out->push_back('\x7f'); return;
    case VK_RETURN: out->push_back('\r'); return;
    case VK_TAB:
      out->append((state & SHIFT_PRESSED) ? "\x1b[Z" : "\t");
      return;
    default:
      break;
  }
  if (ch == 0) return;  // Shift, Ctrl, function keys
  if (ch >= 0xD800 && ch <= 0xDBFF) {
    high_ = ch;
    return;
  }
  std::wstring unit;
  if (ch >= 0xDC00 && ch <= 0xDFFF) {
    if (high_ == 0) return;
    unit = {high_, ch};
  } else {
    unit = {ch};
  }
  high_ = 0;
  if (state & (LEFT_ALT_PRESSED)) out->push_back('\x1b');
  out->append(Utf8(unit));
}

}  // namespace corvane::platform::windows
