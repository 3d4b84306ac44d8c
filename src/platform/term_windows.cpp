// Windows console input: the console's input mode for echo, line editing and
// Ctrl+C, and its input records read one key at a time, so that waits can
// watch the run context and time out for the prompt's cursor blink. Keys are
// handed on as the bytes a POSIX terminal would send for them (UTF-8 text,
// "\r" for Enter, "\x7f" for Backspace, ESC sequences for arrows and
// Shift+Tab, 0x03 for Ctrl+C in raw mode), so the prompt above reads one
// language on every host.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>

#include "platform/console_keys_windows.h"
#include "platform/sys_error_windows.h"
#include "platform/term.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace corvane::platform {

namespace {

Error OsError(const char* what) {
  return Error::New(std::string(what) + ": " + windows::Reason(GetLastError()));
}

const Error& NotConsole() {
  static const Error err = Error::New("standard input is not a terminal");
  return err;
}

HANDLE Input() { return GetStdHandle(STD_INPUT_HANDLE); }

}  // namespace

bool StdinIsConsole() {
  DWORD mode;
  return GetConsoleMode(Input(), &mode) != 0;
}

struct RawConsole::Saved {
  HANDLE in = nullptr;
  DWORD in_mode = 0;
  HANDLE err = nullptr;
  DWORD err_mode = 0;
  bool err_console = false;
  windows::KeyTranslator keys;
};

RawConsole::RawConsole(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {}

RawConsole::~RawConsole() {
  SetConsoleMode(saved_->in, saved_->in_mode);
  if (saved_->err_console) SetConsoleMode(saved_->err, saved_->err_mode);
}

Result<std::unique_ptr<RawConsole>> RawConsole::Open() {
  auto saved = std::make_unique<Saved>();
  saved->in = Input();
  if (!GetConsoleMode(saved->in, &saved->in_mode)) return NotConsole();
  // No echo, no line editing, Ctrl+C as a key; no mouse or window records.
  DWORD raw = saved->in_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT |
                                                  ENABLE_PROCESSED_INPUT | ENABLE_MOUSE_INPUT |
                                                  ENABLE_WINDOW_INPUT);
  if (!SetConsoleMode(saved->in, raw)) return OsError("SetConsoleMode");
  // The prompt draws with escape sequences on standard error.
  saved->err = GetStdHandle(STD_ERROR_HANDLE);
  if (GetConsoleMode(saved->err, &saved->err_mode)) {
    saved->err_console = true;
    SetConsoleMode(saved->err,
                   saved->err_mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
  }
  return std::unique_ptr<RawConsole>(new RawConsole(std::move(saved)));
}

Result<std::string> RawConsole::Read(std::chrono::milliseconds timeout) {
  return windows::ReadKeys(windows::ConsoleRecordReader(saved_->in), &saved_->keys, timeout);
}

Result<std::string> ReadSecretLine(const Context& ctx) {
  HANDLE in = Input();
  DWORD saved = 0;
  if (!GetConsoleMode(in, &saved)) return NotConsole();
  // Keys one at a time without echo; Ctrl+C stays an interrupt, which
  // cancels the run and so ends the wait below.
  const DWORD quiet = (saved | ENABLE_PROCESSED_INPUT) &
                      ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT |
                                          ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT);
  if (!SetConsoleMode(in, quiet)) return OsError("SetConsoleMode");
  struct Restore {
    HANDLE in;
    DWORD mode;
    ~Restore() { SetConsoleMode(in, mode); }
  } restore{in, saved};

  return windows::ReadLine(ctx, windows::ConsoleRecordReader(in));
}

}  // namespace corvane::platform
