// Fuzzes the access token's text decoding as the token loader runs it: the
// encoding is recognised, decoded (JSON, YAML, Base64 of JSON, or a sealed
// token) and the document read into a TokenInfo, which is then written out
// again (plain and masked) as the debug dump does.
//
// The first input byte picks how the rest is used:
//   even: the rest is the token text itself. Texts that the loader would
//         treat as a file path ("./", "/") are not handed to it, so that no
//         run touches the file system; their sealed-token fallback (clean
//         Base64 of 60 bytes or more) is decoded and opened directly instead.
//   odd:  the rest is sealed under a fixed key and nonce and given in Base64,
//         so that the decrypted plaintext is the fuzzer's own and the steps
//         after a successful opening are reached too.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/base64.h"
#include "platform/crypto.h"
#include "remote/base64.h"
#include "remote/decrypt.h"
#include "remote/json_doc.h"
#include "remote/token.h"
#include "remote/token_text.h"
#include "remote/yaml_json.h"

namespace {

using namespace corvane;

void ReadDocument(std::string_view text) {
  Result<remote::Json> doc = remote::ParseJson(text);
  if (!doc.ok()) return;
  remote::TokenInfo token = remote::NewToken();
  (void)remote::ReadToken(*doc, &token);
  (void)remote::WriteJson(remote::TokenToJson(token));
  (void)remote::JsonToYaml(remote::MaskedTokenJson(token));
}

void DecodeText(std::string_view text) {
  if (text.substr(0, 1) == "/" || text.substr(0, 2) == "./") {
    remote::Base64Decoded d = remote::DecodeBase64(text);
    if (!d.bytes.empty()) {
      Result<std::string> plain = remote::DecryptBytes(d.bytes);
      if (plain.ok()) ReadDocument(*plain);
    }
    return;
  }
  Result<std::string> doc = remote::TokenDocument(text);
  if (doc.ok()) ReadDocument(*doc);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool sealed = data[0] & 1;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (!sealed) {
    DecodeText(rest);
    return 0;
  }
  static const std::string key(32, '\x42');
  static const std::string nonce(12, '\x24');
  Result<std::string> box = crypto::Aes256GcmSeal(key, nonce, rest);
  if (!box.ok()) return 0;
  DecodeText(Base64Encode(key + nonce + *box));
  return 0;
}
