// Thread-safety: see http.h.
#include "net/http.h"

#include <cctype>

#include "base/strings.h"
#include "platform/env.h"

namespace corvane::net {

// The pointer refers into `headers`, so it is valid only until that vector is changed or
// destroyed.
const std::string* FindHeader(const Headers& headers, std::string_view name) {
  for (const Header& h : headers) {
    if (AsciiEqualFold(h.name, name)) {
      return &h.value;
    }
  }
  return nullptr;
}

std::chrono::seconds DefaultIdleTimeout() {
  static const std::chrono::seconds limit = [] {
    constexpr std::chrono::seconds kDefault(60);
    const std::string text = platform::GetenvOr("CORVANE_IDLE_TIMEOUT");
    // At most six digits pass, so the value stops at 999999 and the sum below cannot overflow;
    // longer text gives the default.
    if (text.empty() || text.size() > 6) return kDefault;
    int64_t n = 0;
    for (char c : text) {
      if (c < '0' || c > '9') return kDefault;
      n = n * 10 + (c - '0');
    }
    // Zero gives the default too, so the variable cannot switch the limit off.
    return n > 0 ? std::chrono::seconds(n) : kDefault;
  }();
  return limit;
}

std::string MethodTitle(std::string_view method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    char c = method[i];
    // The casts to unsigned char are needed: toupper and tolower are undefined for negative char
    // values.
    out.push_back(i == 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c)))
                         : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

Error UrlError(std::string_view method, std::string_view shown_url, const Error& cause) {
  std::string msg = MethodTitle(method);
  msg.append(" \"").append(shown_url).append("\": ").append(cause.message());
  return Error::WithCause(std::move(msg), cause);
}

}  // namespace corvane::net
