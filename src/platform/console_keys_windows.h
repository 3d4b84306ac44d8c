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

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace corvane::platform::windows {

/// Waits up to the given time for the console's input records and appends
/// those that arrived (none on time-out). The console's own reads them with
/// WaitForSingleObject and ReadConsoleInputW; tests hand in records of
/// their own (a headless Wine gives a console of the process's own no input
/// buffer to write key events into).
using RecordReader =
    std::function<Error(std::chrono::milliseconds timeout, std::vector<INPUT_RECORD>* records)>;

/// The reader of the console input behind `in`.
RecordReader ConsoleRecordReader(HANDLE in);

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

/// Waits up to `timeout` for key presses and gives their bytes (empty on
/// time-out); records that are no key presses (mouse, focus, resize) are
/// passed over. What RawConsole::Read gives.
Result<std::string> ReadKeys(const RecordReader& read, KeyTranslator* keys,
                             std::chrono::milliseconds timeout);

/// Reads one line of keys without echo, as ReadSecretLine does: Enter ends
/// it, Backspace removes the last character, escape sequences (arrows) are
/// passed over, Ctrl+Z at its start is the end of input ("EOF"); ends early
/// with ctx's error when ctx is cancelled.
Result<std::string> ReadLine(const Context& ctx, const RecordReader& read);

}  // namespace corvane::platform::windows
