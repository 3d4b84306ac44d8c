/*
 * Turns token text of any accepted form into JSON text, choosing the form by its first characters
 * and trying Base64 last.
 */
#include "remote/token_text.h"

#include "remote/base64.h"
#include "remote/decrypt.h"
#include "remote/file_read.h"
#include "remote/yaml_json.h"

namespace corvane::remote {

namespace {

// The file's contents as JSON text: YAML files are converted.
Result<std::string> DocumentFile(std::string_view path) {
  Result<std::string> contents = ReadWholeFile(path);
  if (!contents.ok()) {
    const auto* why = contents.error().As<FileReadError>();
    // "/" is also a Base64 character, so a missing file may really be a sealed token. The bound of
    // 60 bytes equals 80 Base64 characters (80 * 6 / 8).
    if (why && why->not_found && path[0] == '/') {
      Base64Decoded d = DecodeBase64(path);
      if (d.err.ok() && d.bytes.size() >= 60 && d.bytes[0] != '{') return DecryptBytes(d.bytes);
    }
    return contents.error();
  }
  if (std::string_view(path).ends_with(".yaml") || std::string_view(path).ends_with(".yml")) return YamlToJsonText(*contents);
  return contents;
}

}  // namespace

Result<std::string> TokenDocument(std::string_view text) {
  if (std::string_view(text).starts_with("./") || std::string_view(text).starts_with("/")) return DocumentFile(text);
  if (std::string_view(text).starts_with("{")) return std::string(text);
  if (std::string_view(text).starts_with("---")) return YamlToJsonText(text);
  Base64Decoded d = DecodeBase64(text);
  // Tested before `d.err`, so the decoding error is returned only when no bytes came out or they
  // begin with "{".
  if (!d.bytes.empty() && d.bytes[0] != '{') return DecryptBytes(d.bytes);
  if (d.err) return d.err;
  return std::move(d.bytes);
}

}  // namespace corvane::remote
