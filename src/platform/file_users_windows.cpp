// Thread-safety: see file_users_windows.h.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <restartmanager.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string>

#include "platform/file_users_windows.h"
#include "platform/sys_error_windows.h"

namespace corvane::platform::windows {

namespace {

using StartSessionFn = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using RegisterResourcesFn = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT,
                                           LPCWSTR*);
using GetListFn = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, DWORD*);
using EndSessionFn = DWORD(WINAPI*)(DWORD);

// Entry points of rstrtmgr.dll, looked up at run time. Load hands out a table only when all four
// are set, so ProgramsUsing calls them without checking each one.
struct RestartManager {
  StartSessionFn start = nullptr;
  RegisterResourcesFn register_resources = nullptr;
  GetListFn get_list = nullptr;
  EndSessionFn end = nullptr;
};

// Copies the pointer's bits instead of casting between unrelated function types; a missing export
// comes back as null, which Load checks for.
template <typename F>
F Proc(HMODULE module, const char* name) {
  FARPROC p = GetProcAddress(module, name);
  F f;
  static_assert(sizeof f == sizeof p);
  std::memcpy(&f, &p, sizeof f);
  return f;
}

// Null when the system has no usable Restart Manager. Loaded from the
// system directory only, never from beside the program.
const RestartManager* Load() {
  // The static initialiser runs once even with several threads asking, and a null result is kept
  // too, so a failed load is not tried again. The module is never freed, which keeps the stored
  // pointers valid.
  static const RestartManager* const rm = []() -> const RestartManager* {
    HMODULE m = LoadLibraryExW(L"rstrtmgr.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (m == nullptr) return nullptr;
    static RestartManager loaded;
    loaded.start = Proc<StartSessionFn>(m, "RmStartSession");
    loaded.register_resources = Proc<RegisterResourcesFn>(m, "RmRegisterResources");
    loaded.get_list = Proc<GetListFn>(m, "RmGetList");
    loaded.end = Proc<EndSessionFn>(m, "RmEndSession");
    if (!loaded.start || !loaded.register_resources || !loaded.get_list || !loaded.end) {
      return nullptr;
    }
    return &loaded;
  }();
  return rm;
}

// The Restart Manager wants full paths.
std::wstring FullPath(const std::string& path) {
  const std::wstring w = SysPath(path);
  const std::wstring full = FullPathName(w);
  return full.empty() ? w : full;
}

}  // namespace

std::vector<std::string> ProgramsUsing(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  const RestartManager* rm = Load();
  if (rm == nullptr || paths.empty()) return names;
  DWORD session = 0;
  WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
  if (rm->start(&session, 0, key) != ERROR_SUCCESS) return names;
  std::vector<std::wstring> full;
  for (const std::string& p : paths) full.push_back(FullPath(p));
  // These pointers refer into the strings of `full`, so `full` must be complete before this loop
  // and stay unchanged until the registration call returns.
  std::vector<LPCWSTR> files;
  for (const std::wstring& f : full) files.push_back(f.c_str());
  std::vector<RM_PROCESS_INFO> info;
  if (rm->register_resources(session, static_cast<UINT>(files.size()), files.data(), 0, nullptr, 0,
                             nullptr) == ERROR_SUCCESS) {
    // The list may grow between the call that sizes it and the one that
    // fills it; a few rounds, then whatever is known.
    for (int round = 0; round < 3; ++round) {
      UINT needed = 0;
      // The first round offers room for 0 entries and learns the size: with two programs, `needed`
      // becomes 2, `info` grows to 2 and the next round fills it.
      UINT count = static_cast<UINT>(info.size());
      DWORD reasons = 0;
      const DWORD rc = rm->get_list(session, &needed, &count, info.data(), &reasons);
      if (rc == ERROR_SUCCESS) {
        // On success `count` is the number of entries filled in, which may be fewer than the room
        // offered.
        info.resize(std::min<size_t>(count, info.size()));
        break;
      }
      if (rc != ERROR_MORE_DATA) {
        info.clear();
        break;
      }
      info.resize(needed);
    }
  }
  // Reached whether or not registration and listing succeeded, so a started session is always
  // ended; `info` holds its own copies.
  rm->end(session);
  for (const RM_PROCESS_INFO& p : info) {
    std::wstring_view app(p.strAppName, wcsnlen(p.strAppName, CCH_RM_MAX_APP_NAME));
    std::string name = app.empty() ? "process " + std::to_string(p.Process.dwProcessId) : Utf8(app);
    for (char& c : name) {
      // Without the unsigned cast, UTF-8 bytes from 0x80 up could count as negative and be
      // replaced: 0xC3 would be -61, below 0x20.
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    // Compared after the replacement, so several processes of one application give one name, in
    // order of first appearance.
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
  }
  return names;
}

}  // namespace corvane::platform::windows
