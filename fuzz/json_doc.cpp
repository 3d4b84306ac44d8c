// Fuzzes the JSON binding: the strict and the first-value readers, and the
// reading of a document into the records the program fills from JSON (the
// token, the credentials document), then writing them out again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "remote/json_doc.h"
#include "remote/token.h"
#include "remote/yaml_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)remote::ParseFirstJson(text);
  Result<remote::Json> doc = remote::ParseJson(text);
  if (!doc.ok()) return 0;
  (void)remote::WriteJson(*doc);
  (void)remote::JsonToYaml(*doc);
  remote::TokenInfo token = remote::NewToken();
  (void)remote::ReadToken(*doc, &token);
  (void)remote::WriteJson(remote::TokenToJson(token));
  remote::AwsCreds creds;
  (void)remote::ReadAwsCreds(*doc, &creds, "Credentials");
  (void)remote::WriteJson(remote::AwsCredsToJson(creds));
  return 0;
}
