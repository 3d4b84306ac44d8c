// The bytes of a local text file (the access token file, a credentials
// file, the AWS shared config and credentials files, a web-identity token
// file) as the UTF-8 text their readers parse. Windows editors save text
// in forms a Linux tool never writes: Notepad puts a UTF-8 byte order mark
// before the text, and its "Unicode" (as PowerShell 5's ">" and Out-File)
// writes UTF-16 little-endian with its mark. Those are read here, so that
// one file reads alike whichever editor saved it:
//   - a UTF-8 byte order mark (EF BB BF) is dropped;
//   - UTF-16 with its mark (FF FE little-endian, FE FF big-endian) is
//     decoded to UTF-8, the mark dropped;
//   - anything else is handed on as it is (CR LF line ends and bytes that are
//     not UTF-8 are the readers' business, as before).
// Forms that cannot be read fail with a text that names the encoding: UTF-32
// (by its mark), UTF-16 that does not decode (cut in the middle of a
// character, or an unpaired surrogate), and text whose first characters are
// UTF-16 without a mark (every other byte zero), which no reader here could
// make sense of (UTF-8 text of these files never holds a NUL byte).
//
// Thread-safety: pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane {

/// The UTF-8 text in `bytes` (see above). The error's message names the
/// encoding and what is wrong, in words meant to follow "<file>: ", for
/// example "the file is UTF-32LE text, which is not read: save it as UTF-8".
Result<std::string> DecodeTextFile(std::string_view bytes);

}  // namespace corvane
