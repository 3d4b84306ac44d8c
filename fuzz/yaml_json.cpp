// Fuzzes the YAML-to-JSON conversion and the way back: any JSON value that
// the conversion produces must also be written as YAML without failing.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "remote/json_doc.h"
#include "remote/yaml_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Result<remote::Json> doc = remote::YamlToJson(text);
  if (!doc.ok()) return 0;
  (void)remote::WriteJson(*doc);
  (void)remote::JsonToYaml(*doc);
  return 0;
}
