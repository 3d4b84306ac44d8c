// Windows keeps media types in the registry: a key per extension under
// HKEY_CLASSES_ROOT (".png") with a "Content Type" value ("image/png").
// Names and values are read with the wide-character API and handed on as
// UTF-8.
//
// Thread-safety: see media_types.h. Reads the registry only.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "platform/media_types.h"

namespace corvane::platform {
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

std::vector<std::pair<std::string, std::string>> RegisteredContentTypes() {
  std::vector<std::pair<std::string, std::string>> out;
  // Key names are at most 255 characters.
  wchar_t name[256];
  for (DWORD index = 0;; ++index) {
    DWORD name_len = static_cast<DWORD>(sizeof(name) / sizeof(name[0]));
    LSTATUS rc = RegEnumKeyExW(HKEY_CLASSES_ROOT, index, name, &name_len, nullptr, nullptr,
                               nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_MORE_DATA) continue;  // too long a name for an extension
    if (rc != ERROR_SUCCESS) break;        // would fail the same at every index
    if (name_len < 2 || name[0] != L'.') continue;

    // RRF_RT_REG_SZ: a string value, terminated by the call even where the
    // registry holds it without its terminating null.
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

std::vector<std::string> MimeTypesFiles() { return {}; }

}  // namespace corvane::platform
