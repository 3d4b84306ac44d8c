// Windows implementation of the platform services: the console through its
// own API (UTF-16 text, output modes), interrupts through a console control
// handler, the environment through the wide-character Win32 calls (the C
// library's copy of the environment would not see what Setenv changes).
//
// Thread-safety: see env.h. Console writes are serialised so that one Write
// stays one piece on the screen.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>

#include "platform/env.h"
#include "platform/interrupt_windows.h"
#include "platform/sys_error_windows.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

namespace corvane::platform {

using windows::SysFailure;
using windows::SysPath;
using windows::Utf8;
using windows::Wide;

namespace {

HANDLE Handle(Stream s) {
  return GetStdHandle(s == Stream::kStdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
}

bool IsRealConsole(HANDLE h) {
  DWORD mode;
  return h != nullptr && h != INVALID_HANDLE_VALUE && GetConsoleMode(h, &mode) != 0;
}

// The pipes that Cygwin and MSYS terminals (mintty) hand their programs:
// "\cygwin-<id>-pty<n>-to-master" and the like. Such a terminal is
// interactive and interprets colour sequences, but is no console.
bool IsTerminalPipe(HANDLE h) {
  if (GetFileType(h) != FILE_TYPE_PIPE) return false;
  struct {
    FILE_NAME_INFO info;
    wchar_t more[MAX_PATH];
  } name{};
  if (!GetFileInformationByHandleEx(h, FileNameInfo, &name, sizeof name)) return false;
  std::wstring_view n(name.info.FileName, name.info.FileNameLength / sizeof(wchar_t));
  const bool prefix = n.rfind(L"\\cygwin-", 0) == 0 || n.rfind(L"\\msys-", 0) == 0;
  const bool master = n.size() > 7 && n.substr(n.size() - 7) == L"-master";
  return prefix && master && n.find(L"-pty") != std::wstring_view::npos;
}

std::mutex g_console_mu;

// UTF-8 onto a console: as UTF-16 through WriteConsoleW, which shows every
// character whatever the console's code page.
void WriteConsole(HANDLE h, std::string_view data) {
  const std::wstring text = Wide(data);
  std::lock_guard lock(g_console_mu);
  size_t done = 0;
  while (done < text.size()) {
    // Bounded pieces (old consoles refuse large writes), never splitting a
    // surrogate pair.
    size_t n = std::min<size_t>(text.size() - done, 8192);
    if (done + n < text.size() && text[done + n - 1] >= 0xD800 && text[done + n - 1] <= 0xDBFF) {
      --n;
    }
    DWORD written = 0;
    if (!WriteConsoleW(h, text.data() + done, static_cast<DWORD>(n), &written, nullptr) ||
        written == 0) {
      return;
    }
    done += written;
  }
}

}  // namespace

bool IsConsole(Stream stream) {
  HANDLE h = Handle(stream);
  return IsRealConsole(h) || (h != nullptr && h != INVALID_HANDLE_VALUE && IsTerminalPipe(h));
}

int ConsoleWidth(Stream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(Handle(stream), &info)) return 80;
  const int width = info.srWindow.Right - info.srWindow.Left + 1;
  return width > 0 ? width : 80;
}

void EnableVirtualTerminal() {
  HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD mode;
  if (!GetConsoleMode(h, &mode)) return;
  // A console too old for the second bit refuses the change and shows the
  // sequences as text.
  SetConsoleMode(h, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
}

void UseBinaryStandardStreams() {
  std::fflush(stdout);
  std::fflush(stderr);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

void Write(Stream stream, std::string_view data) {
  HANDLE h = Handle(stream);
  if (h == nullptr || h == INVALID_HANDLE_VALUE || data.empty()) return;
  if (IsRealConsole(h)) {
    WriteConsole(h, data);
    return;
  }
  // A pipe or a file takes the bytes as they are.
  while (!data.empty()) {
    DWORD written = 0;
    const DWORD n = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    if (!WriteFile(h, data.data(), n, &written, nullptr) || written == 0) return;
    data.remove_prefix(written);
  }
}

namespace {

// The handler runs on a thread that the system starts for each request.
// Its first job is to cancel the run; returning TRUE keeps the system from
// ending the process for Ctrl+C and Ctrl+Break. For a closed console, a
// logoff or a shutdown the system ends the process once the handler
// returns, whatever it answers: the handler then holds on until the watch
// ends (the run has cleaned up: transfers delete their temporary files on
// the way out) or the process exits, within the time the system allows.
std::mutex g_watch_mu;
std::optional<Context> g_watched;
int g_requests = 0;
// Manual-reset, set while no watch holds; made by the first watch and kept.
HANDLE g_watch_over = nullptr;

// What the system allows a handler before it ends the process anyway: 5 s
// for a closed console, 20 s at logoff and shutdown; a margin is kept.
DWORD HoldFor(DWORD type) {
  switch (type) {
    case CTRL_CLOSE_EVENT: return 4500;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: return 18000;
    default: return 0;
  }
}

}  // namespace

namespace windows {

BOOL WINAPI OnConsoleControl(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  std::optional<Context> ctx;
  HANDLE over = nullptr;
  int n = 0;
  {
    std::lock_guard lock(g_watch_mu);
    if (!g_watched) return FALSE;
    ctx = g_watched;
    over = g_watch_over;
    n = ++g_requests;
  }
  // The first request stops the work; a second one also stops the clean-up
  // that the first leaves running.
  if (n == 1) {
    ctx->Cancel();
  } else {
    ctx->Abandon();
  }
  if (const DWORD hold = HoldFor(type); hold > 0 && over != nullptr) {
    WaitForSingleObject(over, hold);
  }
  return TRUE;
}

}  // namespace windows

void WatchInterrupts(const Context& ctx) {
  std::lock_guard lock(g_watch_mu);
  if (g_watched) return;
  if (g_watch_over == nullptr) g_watch_over = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (g_watch_over != nullptr) ResetEvent(g_watch_over);
  g_watched = ctx;
  g_requests = 0;
  SetConsoleCtrlHandler(windows::OnConsoleControl, TRUE);
}

void StopWatchingInterrupts() {
  {
    std::lock_guard lock(g_watch_mu);
    if (!g_watched) return;
    g_watched.reset();
    // A handler holding the process for the clean-up lets go.
    if (g_watch_over != nullptr) SetEvent(g_watch_over);
  }
  SetConsoleCtrlHandler(windows::OnConsoleControl, FALSE);
}

void ExitNow(int status) {
  std::fflush(nullptr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  // Not reached: terminating the process itself does not return.
  std::_Exit(status);
}

void RaiseOpenFileLimit() {
  // Windows handles have no per-process limit of this kind.
}

std::optional<std::string> Getenv(const std::string& name) {
  const std::wstring wname = Wide(name);
  std::wstring buf(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) {
      // Zero is both "unset" and "set to nothing".
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    if (n < buf.size()) {
      buf.resize(n);
      return Utf8(buf);
    }
    buf.resize(n);  // n counts the terminating null here
  }
}

std::string GetenvOr(const std::string& name, const std::string& fallback) {
  std::optional<std::string> v = Getenv(name);
  return v ? *v : fallback;
}

namespace {

Error CheckName(const char* op, const std::string& name) {
  if (name.empty() || name.find('=') != std::string::npos || name.find('\0') != std::string::npos) {
    return Error::New(std::string(op) + " " + name + ": invalid argument");
  }
  return Error();
}

}  // namespace

Error Setenv(const std::string& name, const std::string& value) {
  if (Error err = CheckName("setenv", name)) return err;
  if (!SetEnvironmentVariableW(Wide(name).c_str(), Wide(value).c_str())) {
    return SysFailure("setenv", name, GetLastError());
  }
  return Error();
}

Error Unsetenv(const std::string& name) {
  if (Error err = CheckName("unsetenv", name)) return err;
  if (!SetEnvironmentVariableW(Wide(name).c_str(), nullptr) &&
      GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    return SysFailure("unsetenv", name, GetLastError());
  }
  return Error();
}

namespace {

// `path` with every element in its long form. The system keeps the names
// of a path as the program was started: by 8.3 short names (CORVAN~1.EXE),
// when cmd.exe, a shortcut or an installer started it so.
Result<std::wstring> LongPathName(const std::wstring& path) {
  std::wstring buf(path.size() + 1, L'\0');
  for (int attempt = 0; attempt < 4; ++attempt) {
    const DWORD n = GetLongPathNameW(path.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return SysFailure("GetLongPathName", Utf8(path), GetLastError());
    if (n < buf.size()) {
      buf.resize(n);
      return buf;
    }
    buf.resize(n);  // the room asked for, its terminating null included
  }
  return SysFailure("GetLongPathName", Utf8(path), ERROR_INSUFFICIENT_BUFFER);
}

}  // namespace

Result<std::string> ExecutablePath() {
  // MAX_PATH first; a longer path (long paths allowed) gets a larger buffer
  // rather than a cut-off name.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return SysFailure("GetModuleFileName", "", GetLastError());
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    if (buf.size() >= 32768) return SysFailure("GetModuleFileName", "", ERROR_INSUFFICIENT_BUFFER);
    buf.resize(buf.size() * 2);
  }
  // The self-update names the program's file and its side files after this
  // path: by a short name it would put the new image under that name and
  // rename the program itself away.
  Result<std::wstring> long_path = LongPathName(buf);
  if (!long_path.ok()) return long_path.error();
  return Utf8(*long_path);
}

Error SetHidden(const std::string& path) {
  // The hidden attribute alone, as a hidden side file of the update has.
  if (!SetFileAttributesW(SysPath(path).c_str(), FILE_ATTRIBUTE_HIDDEN)) {
    return SysFailure("chattr", path, GetLastError());
  }
  return Error();
}

const char* OsName() { return "windows"; }
const char* ArchName() { return "amd64"; }
const char* ExeSuffix() { return ".exe"; }

}  // namespace corvane::platform
