#include "remote/token_text.h"

#include "remote/base64.h"
#include "remote/decrypt.h"
#include "remote/file_read.h"
#include "remote/yaml_json.h"

namespace corvane::remote {

namespace {

bool StartsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// The file's contents as JSON text: YAML files are converted.
Result<std::string> DocumentFile(std::string_view path) {
  Result<std::string> contents = ReadWholeFile(path);
  if (!contents.ok()) {
    const auto* why = contents.error().As<FileReadError>();
    if (why && why->not_found() && path[0] == '/') {
      Base64Decoded d = DecodeBase64(path);
      if (d.err.ok() && d.bytes.size() >= 60 && d.bytes[0] != '{') return DecryptBytes(d.bytes);
    }
    return contents.error();
  }
  if (EndsWith(path, ".yaml") || EndsWith(path, ".yml")) return YamlToJsonText(*contents);
  return contents;
}

}  // namespace

Result<std::string> TokenDocument(std::string_view text) {
  if (StartsWith(text, "./") || StartsWith(text, "/")) return DocumentFile(text);
  if (StartsWith(text, "{")) return std::string(text);
  if (StartsWith(text, "---")) return YamlToJsonText(text);
  Base64Decoded d = DecodeBase64(text);
  if (!d.bytes.empty() && d.bytes[0] != '{') return DecryptBytes(d.bytes);
  if (d.err) return d.err;
  return std::move(d.bytes);
}

}  // namespace corvane::remote
