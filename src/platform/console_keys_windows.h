// Console key records turned into the bytes a POSIX terminal sends for the
// same keys (UTF-8 text, "\r" for Enter, "\x7f" for Backspace, ESC sequences
// for arrows, Home, End, Delete and Shift+Tab, 0x03 for Ctrl+C in raw mode),
// so that the prompt reads one language on every host. Internal to
// platform/ (term_windows.cpp), and declared here for its tests.
//
// Thread-safety: a KeyTranslator belongs to one reader.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

namespace corvane::platform::windows {

class KeyTranslator {
 public:
  /// Appends the bytes of `key` to `*out`, once per repeat; key releases and
  /// keys without text (Shift, Ctrl, function keys) add nothing. The first
  /// half of a surrogate pair is kept until its second half arrives.
  void Add(const KEY_EVENT_RECORD& key, std::string* out);

 private:
  void AddOne(const KEY_EVENT_RECORD& key, std::string* out);

  wchar_t high_ = 0;
};

}  // namespace corvane::platform::windows
