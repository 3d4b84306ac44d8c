// The registered media types of a Windows host: every key of the registry's
// classes root named like an extension that has a "Content Type" value.
//
// Thread-safety: reads the registry only; safe from any thread.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "transfer/content_type.h"

namespace corvane::transfer {
namespace {

std::string Utf8(const wchar_t* s, int len) {
  if (len <= 0) return "";
  int n = WideCharToMultiByte(CP_UTF8, 0, s, len, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, len, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

std::vector<MediaTypeEntry> RegisteredMediaTypes() {
  std::vector<MediaTypeEntry> out;
  // Key names are at most 255 characters.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD name_len = static_cast<DWORD>(sizeof(name) / sizeof(name[0]));
    LSTATUS rc = RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name, &name_len, nullptr, nullptr,
                               nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc != ERROR_SUCCESS) continue;
    if (name_len < 2 || name[0] != L'.') continue;

    wchar_t value[512];
    DWORD value_size = sizeof(value);
    rc = RegGetValueW(HKEY_CLASSES_ROOT, name, L"Content Type", RRF_RT_REG_SZ, nullptr, value,
                      &value_size);
    if (rc != ERROR_SUCCESS) continue;
    int value_len = static_cast<int>(value_size / sizeof(wchar_t));
    while (value_len > 0 && value[value_len - 1] == L'\0') --value_len;
    std::string type = Utf8(value, value_len);
    if (type.empty()) continue;
    out.emplace_back(Utf8(name, static_cast<int>(name_len)), std::move(type));
  }
  return out;
}

}  // namespace corvane::transfer
