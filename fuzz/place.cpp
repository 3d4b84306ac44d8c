// Fuzzes the object-store place of a transfer command: a `remote_base` URL,
// a working directory and a user-given name (separated by NUL bytes) are
// parsed and joined as the upload and download commands do, and the URL
// text they hand to the copy engine is parsed again as a copy argument.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/slash_path.h"
#include "cmd/place.h"
#include "transfer/object_url.h"

namespace {

std::string_view NextPart(std::string_view* rest) {
  size_t end = rest->find('\0');
  std::string_view part = rest->substr(0, end);
  *rest = end == std::string_view::npos ? std::string_view() : rest->substr(end + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const std::string_view base = NextPart(&rest);
  const std::string_view work_dir = NextPart(&rest);
  const std::string_view name = NextPart(&rest);

  Result<cmd::Place> place = cmd::ParsePlace(base);
  if (!place.ok()) return 0;
  (void)cmd::PlaceText(*place);
  if (!work_dir.empty()) cmd::SetPath(&*place, SlashJoin(place->path, work_dir));
  if (!name.empty()) cmd::SetPath(&*place, SlashJoin(place->path, name));
  (void)SlashBase(place->path);
  const std::string text = cmd::PlaceText(*place);
  Result<transfer::ObjectUrl> url = transfer::ParseObjectUrl(text, transfer::PosixPathRules());
  if (url.ok()) (void)transfer::ToString(*url);
  return 0;
}
