// The sniffer follows the WHATWG MIME Sniffing standard's "rules for
// identifying an unknown MIME type" with scriptable types sniffed (an upload
// wants the true type of an HTML or PDF file, not a guarded one), and with font
// signatures added before the archives. Text types carry an explicit charset,
// so that a sniffed HTML file is stored with the same type as one named .html.
//
// Thread-safety: stateless; safe from any thread.
#include "transfer/mime_sniff.h"

#include <array>
#include <cstdint>
#include <span>

namespace corvane::transfer {
namespace {

using namespace std::string_view_literals;

// One row of a signature table. An empty mask means every byte counts; a
// mask byte of 0xDF ignores the case of an ASCII letter, 0x00 ignores the byte.
struct Signature {
  std::string_view pattern;
  std::string_view mask;
  const char* type;
  bool skip_whitespace = false;  // leading whitespace bytes are ignored
  bool tag_terminated = false;   // a space or ">" must follow the pattern
};

bool IsWhitespaceByte(uint8_t b) {
  return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20;
}

bool IsBinaryDataByte(uint8_t b) {
  return b <= 0x08 || b == 0x0B || (b >= 0x0E && b <= 0x1A) || (b >= 0x1C && b <= 0x1F);
}

uint8_t At(std::string_view s, size_t i) { return static_cast<uint8_t>(s[i]); }

// The standard's pattern matching algorithm.
bool Matches(std::string_view input, const Signature& sig) {
  size_t need = sig.pattern.size() + (sig.tag_terminated ? 1 : 0);
  if (input.size() < need) return false;
  size_t s = 0;
  if (sig.skip_whitespace) {
    while (s < input.size() && IsWhitespaceByte(At(input, s))) ++s;
  }
  for (size_t p = 0; p < sig.pattern.size(); ++p, ++s) {
    if (s >= input.size()) return false;
    uint8_t mask = sig.mask.empty() ? 0xFF : static_cast<uint8_t>(sig.mask[p]);
    if ((At(input, s) & mask) != static_cast<uint8_t>(sig.pattern[p])) return false;
  }
  if (sig.tag_terminated) {
    if (s >= input.size()) return false;
    uint8_t b = At(input, s);
    if (b != 0x20 && b != 0x3E) return false;
  }
  return true;
}

const char* MatchTable(std::string_view input, std::span<const Signature> table) {
  for (const Signature& sig : table) {
    if (Matches(input, sig)) return sig.type;
  }
  return nullptr;
}

constexpr const char* kHtml = "text/html; charset=utf-8";

// HTML tags, each matched without regard to the case of its letters (mask
// 0xDF on letters, 0xFF elsewhere) after optional whitespace, and followed by
// a tag-terminating byte.
constexpr std::array<std::string_view, 17> kHtmlTags = {
    "<!DOCTYPE HTML", "<HTML", "<HEAD", "<SCRIPT", "<IFRAME", "<H1",   "<DIV",
    "<FONT",          "<TABLE", "<A",   "<STYLE",  "<TITLE",  "<B",    "<BODY",
    "<BR",            "<P",    "<!--"};

bool MatchesHtmlTag(std::string_view input, std::string_view tag) {
  std::array<char, 16> mask{};
  for (size_t i = 0; i < tag.size(); ++i) {
    char c = tag[i];
    mask[i] = static_cast<char>((c >= 'A' && c <= 'Z') ? 0xDF : 0xFF);
  }
  return Matches(input, Signature{tag, std::string_view(mask.data(), tag.size()), kHtml,
                                  /*skip_whitespace=*/true, /*tag_terminated=*/true});
}

// The rest of the scriptable table, then the table every caller runs.
const Signature kScriptable[] = {
    {"<?xml"sv, {}, "text/xml; charset=utf-8", /*skip_whitespace=*/true},
    {"%PDF-"sv, {}, "application/pdf"},
};

const Signature kUnknown[] = {
    {"%!PS-Adobe-"sv, {}, "application/postscript"},
    // Byte order marks. The standard calls these plain text; the charset they
    // announce is named so that readers decode them right.
    {"\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16be"},
    {"\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, "text/plain; charset=utf-16le"},
    {"\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, "text/plain; charset=utf-8"},
};

const Signature kImages[] = {
    {"\x00\x00\x01\x00"sv, {}, "image/x-icon"},
    {"\x00\x00\x02\x00"sv, {}, "image/x-icon"},
    {"BM"sv, {}, "image/bmp"},
    {"GIF87a"sv, {}, "image/gif"},
    {"GIF89a"sv, {}, "image/gif"},
    {"RIFF\x00\x00\x00\x00"
     "WEBPVP"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "image/webp"},
    {"\x89PNG\x0D\x0A\x1A\x0A"sv, {}, "image/png"},
    {"\xFF\xD8\xFF"sv, {}, "image/jpeg"},
};

const Signature kAudioVideo[] = {
    {"FORM\x00\x00\x00\x00"
     "AIFF"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/aiff"},
    {"ID3"sv, {}, "audio/mpeg"},
    {"OggS\x00"sv, {}, "application/ogg"},
    {"MThd\x00\x00\x00\x06"sv, {}, "audio/midi"},
    {"RIFF\x00\x00\x00\x00"
     "AVI "sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "video/avi"},
    {"RIFF\x00\x00\x00\x00"
     "WAVE"sv,
     "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "audio/wave"},
};

const Signature kFonts[] = {
    // 34 bytes of anything, then "LP": Embedded OpenType.
    {"\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "LP"sv,
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
     "\xFF\xFF"sv,
     "application/vnd.ms-fontobject"},
    {"\x00\x01\x00\x00"sv, {}, "font/ttf"},
    {"OTTO"sv, {}, "font/otf"},
    {"ttcf"sv, {}, "font/collection"},
    {"wOFF"sv, {}, "font/woff"},
    {"wOF2"sv, {}, "font/woff2"},
};

const Signature kArchives[] = {
    {"\x1F\x8B\x08"sv, {}, "application/x-gzip"},
    {"PK\x03\x04"sv, {}, "application/zip"},
    {"Rar!\x1A\x07\x00"sv, {}, "application/x-rar-compressed"},
};

bool MatchesMp4(std::string_view s) {
  if (s.size() < 12) return false;
  uint32_t box_size = (uint32_t{At(s, 0)} << 24) | (uint32_t{At(s, 1)} << 16) |
                      (uint32_t{At(s, 2)} << 8) | uint32_t{At(s, 3)};
  if (s.size() < box_size || box_size % 4 != 0) return false;
  if (s.substr(4, 4) != "ftyp") return false;
  if (s.substr(8, 3) == "mp4") return true;
  // Skips the major brand's version; the compatible brands follow, 4 bytes
  // each. box_size is a multiple of 4 within the input, so each read fits.
  for (size_t read = 16; read < box_size; read += 4) {
    if (s.substr(read, 3) == "mp4") return true;
  }
  return false;
}

// The width of an EBML variable-size integer whose first byte is s[i].
size_t VintSize(std::string_view s, size_t i) {
  uint8_t mask = 0x80;
  size_t size = 1;
  while (size < 8) {
    if (At(s, i) & mask) break;
    mask >>= 1;
    ++size;
  }
  return size;
}

// "webm" at `offset`, possibly preceded by zero bytes.
bool MatchesPaddedWebm(std::string_view s, size_t offset) {
  size_t i = offset;
  while (i < s.size() && At(s, i) == 0x00) ++i;
  return s.size() - i >= 4 && s.substr(i, 4) == "webm";
}

bool MatchesWebm(std::string_view s) {
  if (s.size() < 4 || s.substr(0, 4) != "\x1A\x45\xDF\xA3"sv) return false;
  size_t iter = 4;
  while (iter < s.size() && iter < 38) {
    // The DocType element (0x42 0x82), its size, then its value.
    if (iter + 1 < s.size() && At(s, iter) == 0x42 && At(s, iter + 1) == 0x82) {
      iter += 2;
      if (iter >= s.size()) return false;
      iter += VintSize(s, iter);
      if (s.size() < 4 || iter >= s.size() - 4) return false;
      if (MatchesPaddedWebm(s, iter)) return true;
    }
    ++iter;
  }
  return false;
}

// MPEG audio frame headers: a Layer III header at s, and its frame's length.
// The rates follow the MPEG audio standard: MPEG-1 frames use the higher bit
// rate table and 144 as the scale, MPEG-2 and 2.5 the lower table, 72, and a
// half or a quarter of the sample rate.
constexpr std::array<uint32_t, 15> kMpeg1Rates = {
    0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000,
    160000, 192000, 224000, 256000, 320000};
constexpr std::array<uint32_t, 15> kMpeg2Rates = {
    0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000,
    96000, 112000, 128000, 144000, 160000};
constexpr std::array<uint32_t, 3> kSampleRates = {44100, 48000, 32000};

bool MatchesMp3Header(std::string_view s, size_t at) {
  if (at + 4 > s.size()) return false;
  if (At(s, at) != 0xFF || (At(s, at + 1) & 0xE0) != 0xE0) return false;
  uint8_t layer = (At(s, at + 1) & 0x06) >> 1;
  if (layer == 0) return false;
  if ((At(s, at + 2) & 0xF0) >> 4 == 15) return false;
  if ((At(s, at + 2) & 0x0C) >> 2 == 3) return false;
  return 4 - layer == 3;  // Layer III only
}

// 0 when the header names no usable frame (reserved version, free bit rate).
size_t Mp3FrameSize(std::string_view s, size_t at) {
  uint8_t version = (At(s, at + 1) & 0x18) >> 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
  if (version == 1) return 0;
  size_t rate_index = (At(s, at + 2) & 0xF0) >> 4;
  size_t sample_index = (At(s, at + 2) & 0x0C) >> 2;
  uint32_t bit_rate = version == 3 ? kMpeg1Rates[rate_index] : kMpeg2Rates[rate_index];
  uint32_t sample_rate = kSampleRates[sample_index];
  if (version == 2) sample_rate /= 2;
  if (version == 0) sample_rate /= 4;
  uint32_t scale = version == 3 ? 144 : 72;
  size_t size = uint64_t{bit_rate} * scale / sample_rate;
  if ((At(s, at + 2) & 0x02) >> 1) ++size;  // padding slot
  return size;
}

bool MatchesMp3WithoutId3(std::string_view s) {
  if (!MatchesMp3Header(s, 0)) return false;
  size_t skipped = Mp3FrameSize(s, 0);
  if (skipped < 4 || skipped > s.size()) return false;
  return MatchesMp3Header(s, skipped);
}

}  // namespace

std::string SniffContentType(std::string_view head) {
  if (head.size() > kSniffLength) head = head.substr(0, kSniffLength);

  for (std::string_view tag : kHtmlTags) {
    if (MatchesHtmlTag(head, tag)) return kHtml;
  }
  if (const char* t = MatchTable(head, kScriptable)) return t;
  if (const char* t = MatchTable(head, kUnknown)) return t;
  if (const char* t = MatchTable(head, kImages)) return t;
  if (const char* t = MatchTable(head, kAudioVideo)) return t;
  if (MatchesMp4(head)) return "video/mp4";
  if (MatchesWebm(head)) return "video/webm";
  if (MatchesMp3WithoutId3(head)) return "audio/mpeg";
  if (const char* t = MatchTable(head, kFonts)) return t;
  if (const char* t = MatchTable(head, kArchives)) return t;

  for (char c : head) {
    if (IsBinaryDataByte(static_cast<uint8_t>(c))) return "application/octet-stream";
  }
  return "text/plain; charset=utf-8";
}

}  // namespace corvane::transfer
