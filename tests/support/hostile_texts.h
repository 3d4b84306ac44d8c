// Texts a hostile store or server may send, with the form in which every
// output line must show them (EscapeControls), and ordinary texts that must
// come out unchanged. Shared by the tests of each output path.
#pragma once

#include <string>

namespace corvane::testing {

struct HostileText {
  const char* name;
  std::string raw;
  std::string shown;
};

inline const HostileText kHostileTexts[] = {
    {"window title (OSC ... BEL)", "key\x1b]0;pwned\x07", "key\\x1b]0;pwned\\x07"},
    {"OSC ended by ST", "a\x1b]8;;http://x\x1b\\link", "a\\x1b]8;;http://x\\x1b\\link"},
    {"clear screen and move", "\x1b[2J\x1b[1;1Hfake", "\\x1b[2J\\x1b[1;1Hfake"},
    {"carriage return hides the start", "real\rfake", "real\\x0dfake"},
    {"backspaces", "abc\b\b\bxyz", "abc\\x08\\x08\\x08xyz"},
    {"NUL, VT, FF", std::string("a\0b\vc\fd", 7), "a\\x00b\\x0bc\\x0cd"},
    {"DEL", "a\x7f" "b", "a\\x7fb"},
    {"C1 CSI (U+009B) encoded", "a\xc2\x9b" "2J", "a\\u009b2J"},
    {"C1 range ends", "\xc2\x80\xc2\x9f", "\\u0080\\u009f"},
    {"a bare 8-bit CSI byte", "a\x9b" "2J", "a\\x9b2J"},
    {"invalid UTF-8", "\xff\xfe" "ok\xe2\x82", "\\xff\\xfeok\\xe2\\x82"},
};

inline const char* const kOrdinaryTexts[] = {
    "Loading Token...",
    "Downloading s3://bucket/root/users/7/* to C:\\dl",
    "1 error occurred:\n\t* NoSuchKey: gone\n\tstatus code: 404, request id: RID, host id: HID\n\n",
    "ünïcödé ✓ 文件 \xf0\x9f\x93\x81 \xc2\xa0non-breaking",
    "100% done, \"quoted\" and 'single' \\x1b as text",
    "",
};

}  // namespace corvane::testing
