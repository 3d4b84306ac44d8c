// Recognising the encoding of an access token's text and turning it into the
// token document in JSON. The first test that matches decides:
//   1. "./..." or "/...": a file of JSON (or YAML when named .yaml/.yml);
//   2. "{...": JSON;
//   3. "---...": YAML;
//   4. otherwise Base64: decoded bytes that begin with "{" are JSON, any
//      other non-empty bytes a sealed token (DecryptBytes), whose outcome
//      then stands even when the Base64 had stray characters after it.
// A sealed token's Base64 begins with "/" when its first key byte is 0xFC or
// more; when no file of that name exists and the whole text is clean Base64
// of a sealed token (60 bytes or more, not beginning with "{"), it is opened
// as one instead of failing as a missing file.
//
// Thread-safety: safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::remote {

/// The token document (JSON text) for token `text`. Errors are those of the
/// file system, the YAML reader, the Base64 decoder and DecryptBytes, not yet
/// wrapped.
Result<std::string> TokenDocument(std::string_view text);

}  // namespace corvane::remote
