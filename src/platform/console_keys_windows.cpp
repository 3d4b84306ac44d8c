// Thread-safety: see console_keys_windows.h.
#include "platform/console_keys_windows.h"

#include <algorithm>

#include "platform/sys_error_windows.h"

namespace corvane::platform::windows {

void KeyTranslator::Add(const KEY_EVENT_RECORD& key, std::string* out) {
  if (!key.bKeyDown) return;
  // A repeat count of 0 still counts as one press.
  for (WORD i = 0; i < (key.wRepeatCount ? key.wRepeatCount : 1); ++i) AddOne(key, out);
}

void KeyTranslator::AddOne(const KEY_EVENT_RECORD& key, std::string* out) {
  const wchar_t ch = key.uChar.UnicodeChar;
  const DWORD state = key.dwControlKeyState;
  // Keys are matched by key code before their character is looked at, because some carry one of
  // their own: Backspace comes with 0x08 but must give 0x7f.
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
  // Characters outside the basic plane arrive as two records. U+1F600 comes as D83D, kept here
  // without output, then DE00, which completes it to four UTF-8 bytes.
  if (ch >= 0xD800 && ch <= 0xDBFF) {
    high_ = ch;
    return;
  }
  std::wstring unit;
  if (ch >= 0xDC00 && ch <= 0xDFFF) {
    // A second half with no first half pending is dropped, since it has no valid encoding alone.
    if (high_ == 0) return;
    unit = {high_, ch};
  } else {
    unit = {ch};
  }
  // Also discards a pending first half when an ordinary character follows it.
  high_ = 0;
  // Alt is sent as an ESC prefix. Only the left key counts: AltGr reports as right Alt, and the
  // characters it composes must stay plain text.
  if (state & (LEFT_ALT_PRESSED)) out->push_back('\x1b');
  out->append(Utf8(unit));
}

RecordReader ConsoleRecordReader(HANDLE in) {
  return [in](std::chrono::milliseconds timeout, std::vector<INPUT_RECORD>* records) -> Error {
    // Waiting first keeps the time limit, as ReadConsoleInputW itself blocks until a record
    // exists. A negative timeout becomes a poll.
    const DWORD wait = WaitForSingleObject(in, timeout.count() > 0 ? static_cast<DWORD>(timeout.count()) : 0);
    if (wait == WAIT_TIMEOUT) return Error();
    if (wait != WAIT_OBJECT_0) {
      return Error::New("WaitForSingleObject: " + Reason(GetLastError()));
    }
    INPUT_RECORD got[64];
    DWORD n = 0;
    // Takes at most 64 records; any beyond that stay in the console's buffer for the next call.
    if (!ReadConsoleInputW(in, got, 64, &n)) {
      return Error::New("ReadConsoleInput: " + Reason(GetLastError()));
    }
    records->insert(records->end(), got, got + n);
    return Error();
  };
}

// Loops because a batch may hold only mouse records or key releases, and measures against a fixed
// deadline so that such batches don't extend the wait. A timeout of zero still reads once.
Result<std::string> ReadKeys(const RecordReader& read, KeyTranslator* keys,
                             std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string out;
  std::vector<INPUT_RECORD> records;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    records.clear();
    if (Error err = read(std::max(left, std::chrono::milliseconds(0)), &records)) return err;
    for (const INPUT_RECORD& r : records) {
      if (r.EventType == KEY_EVENT) keys->Add(r.Event.KeyEvent, &out);
    }
    if (!out.empty() || left.count() <= 0) return out;
  }
}

Result<std::string> ReadLine(const Context& ctx, const RecordReader& read) {
  // Lives across the ReadKeys calls, so a surrogate pair split between two reads is still joined.
  KeyTranslator keys;
  std::string line;
  for (;;) {
    if (ctx.cancelled()) return ctx.Err();
    // The short wait bounds how long a cancelled ctx goes unnoticed while no key is pressed.
    Result<std::string> typed = ReadKeys(read, &keys, std::chrono::milliseconds(200));
    if (!typed.ok()) return typed.error();
    for (size_t i = 0; i < typed->size(); ++i) {
      const char c = (*typed)[i];
      if (c == '\r' || c == '\n') return line;
      if (c == '\x1a') {  // Ctrl+Z, the console's end of input
        if (line.empty()) return Error::New("EOF");
        return line;
      }
      if (c == '\x7f' || c == '\x08') {
        // Remove the last code point: continuation bytes, then its lead.
        while (!line.empty() && (static_cast<unsigned char>(line.back()) & 0xc0) == 0x80) {
          line.pop_back();
        }
        // Removes the lead byte, or a plain ASCII character; Backspace on an empty line does
        // nothing.
        if (!line.empty()) line.pop_back();
        continue;
      }
      if (c == '\x1b') {  // arrows and the like: skip the sequence
        // Stops before the final byte, which the next step consumes. In ESC [ 3 ~ the "[" is
        // excluded as an end, "3" lies below 0x40, and "~" ends it.
        while (i + 1 < typed->size() && !((*typed)[i + 1] >= 0x40 && (*typed)[i + 1] <= 0x7e &&
                                          (*typed)[i + 1] != '[')) {
          ++i;
        }
        ++i;
        continue;
      }
      // Drops other control characters, such as Tab. The cast keeps UTF-8 bytes from 0x80 up from
      // comparing as negative.
      if (static_cast<unsigned char>(c) >= 0x20) line.push_back(c);
    }
  }
}

}  // namespace corvane::platform::windows
