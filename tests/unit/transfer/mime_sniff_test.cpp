/*
 * Runs a table of short byte strings through SniffContentType and compares the content type it
 * returns. Rows come in groups, with near misses beside the hits, so a signature that matches too
 * loosely fails as well. Helper functions build the inputs whose inner lengths must agree, and the
 * row names become test names.
 */
#include "transfer/mime_sniff.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane::transfer {
namespace {

using namespace std::string_literals;

struct SniffCase {
  // The name serves twice: it is shown when a row fails and, rewritten, becomes part of the test's
  // name. It must therefore stay unique after that rewriting.
  const char* name;
  // A std::string, as the data may contain zero bytes. A plain literal converted to it ends at its
  // first zero, so rows that need one carry the `s` suffix.
  std::string head;
  const char* want;
};

// Two MPEG-1 Layer III frames at 128 kbit/s and 44.1 kHz: the second header
// sits 417 bytes after the first.
std::string Mp3Frames() {
  // Four header bytes and 413 of filler make the 417 bytes of one frame. The second part adds 4 +
  // 91 = 95, for 512 in total, exactly the span that is sniffed. The second header is needed: a
  // row below with a single header expects the binary fallback.
  std::string s = "\xFF\xFB\x90\x00"s + std::string(413, '\x55');
  s += "\xFF\xFB\x90\x00"s + std::string(91, '\x55');
  return s;
}

// The document type decides the result: the matroska row starts with the same four bytes but names
// another type and expects the binary fallback. In 0x84 the top bit marks a one-byte length and
// the rest is 4; the 0x88 there gives 8 likewise.
std::string WebmHeader() {
  // EBML header: DocType element 0x42 0x82, size 0x84, "webm".
  return "\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm\x42\x87\x81\x02"s;
}

std::string Mp4Header(const std::string& major, const std::string& compatible) {
  // Four bytes of minor version stand between the major brand and the compatible ones. They
  // contain zeros, hence the `s` suffix.
  std::string brands = major + "\x00\x00\x02\x00"s + compatible;
  // The box size counts itself and "ftyp", 8 bytes, plus the brands. For "mp42" with "isom" that
  // is 8 + 4 + 4 + 4 = 20.
  uint32_t size = static_cast<uint32_t>(8 + brands.size());
  std::string s;
  // Most significant byte first, as the format requires; the cast keeps the low eight bits. A size
  // of 20 becomes 00 00 00 14.
  s += static_cast<char>(size >> 24);
  s += static_cast<char>(size >> 16);
  s += static_cast<char>(size >> 8);
  s += static_cast<char>(size);
  return s + "ftyp" + brands;
}

class SniffTest : public ::testing::TestWithParam<SniffCase> {};

TEST_P(SniffTest, GivesType) {
  const SniffCase& c = GetParam();
  EXPECT_EQ(SniffContentType(c.head), c.want) << c.name;
}

// Some literals are split in two, as in the zero byte followed by "def": a hex escape takes in as
// many hex digits as follow, so "\x00def" would be one escape. The UTF-16 rows contain a zero byte
// and still expect text, so a byte order mark must win over the binary check. The last two rows
// fix the limit: a zero at index 511 is the 512th byte and counts, one at index 512 does not.
const SniffCase kCases[] = {
    // Fallbacks.
    {"empty", "", "text/plain; charset=utf-8"},
    {"ascii text", "hello, world\r\n\tindented\x0C", "text/plain; charset=utf-8"},
    {"utf8 text", "gr\xC3\xBC\xC3\x9F dich", "text/plain; charset=utf-8"},
    {"escape is not binary", "\x1B[31mred", "text/plain; charset=utf-8"},
    {"nul is binary", "abc\x00"s "def", "application/octet-stream"},
    {"vertical tab is binary", "abc\x0B", "application/octet-stream"},
    {"unit separator is binary", "\x1F", "application/octet-stream"},
    {"random binary", "\x01\x02\x03\x04\xFA", "application/octet-stream"},
    // HTML: case-insensitive tags after whitespace, ended by space or ">".
    {"doctype", "<!DOCTYPE html>\n<html>", "text/html; charset=utf-8"},
    {"doctype lower", "<!doctype HTML >", "text/html; charset=utf-8"},
    {"leading whitespace", " \t\r\n\x0C<html><body>", "text/html; charset=utf-8"},
    {"head", "<HeAd>", "text/html; charset=utf-8"},
    {"script", "<script src=x>", "text/html; charset=utf-8"},
    {"p", "<p>para", "text/html; charset=utf-8"},
    {"comment", "<!-- note -->", "text/html; charset=utf-8"},
    {"b then body", "<body>", "text/html; charset=utf-8"},
    {"tag without terminator", "<html", "text/plain; charset=utf-8"},
    {"tag with other terminator", "<htmlx>", "text/plain; charset=utf-8"},
    {"unknown tag", "<section>", "text/plain; charset=utf-8"},
    {"text before tag", "x<html>", "text/plain; charset=utf-8"},
    // XML, PDF, PostScript.
    {"xml", "<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
    {"xml after whitespace", "\n  <?xml", "text/xml; charset=utf-8"},
    {"xml is case sensitive", "<?XML", "text/plain; charset=utf-8"},
    {"pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3", "application/pdf"},
    {"pdf after whitespace is not pdf", " %PDF-1.7", "text/plain; charset=utf-8"},
    {"postscript", "%!PS-Adobe-3.0", "application/postscript"},
    // Byte order marks.
    {"utf16be bom", "\xFE\xFF\x00h"s, "text/plain; charset=utf-16be"},
    {"utf16le bom", "\xFF\xFEh\x00"s, "text/plain; charset=utf-16le"},
    {"utf8 bom", "\xEF\xBB\xBFhi", "text/plain; charset=utf-8"},
    // Images.
    {"ico", "\x00\x00\x01\x00\x01\x00"s, "image/x-icon"},
    {"cur", "\x00\x00\x02\x00\x01\x00"s, "image/x-icon"},
    {"bmp", "BM\x36\x00\x00\x00"s, "image/bmp"},
    {"gif87", "GIF87a\x01\x00", "image/gif"},
    {"gif89", "GIF89a\x01\x00", "image/gif"},
    {"webp", "RIFF\x24\x00\x00\x00WEBPVP8 "s, "image/webp"},
    {"png", "\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "image/png"},
    {"jpeg", "\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "image/jpeg"},
    // Audio and video.
    {"aiff", "FORM\x00\x00\x10\x00"s "AIFF", "audio/aiff"},
    {"mp3 id3", "ID3\x04\x00\x00", "audio/mpeg"},
    {"ogg", "OggS\x00\x02"s, "application/ogg"},
    {"midi", "MThd\x00\x00\x00\x06\x00\x01"s, "audio/midi"},
    {"avi", "RIFF\x00\x10\x00\x00"s "AVI LIST", "video/avi"},
    {"wave", "RIFF\x24\x08\x00\x00WAVEfmt "s, "audio/wave"},
    {"mp4 major brand", Mp4Header("mp42", "isom"), "video/mp4"},
    {"mp4 compatible brand", Mp4Header("isom", "avc1mp41"), "video/mp4"},
    {"ftyp without mp4 brand", Mp4Header("qt  ", "qt  "), "application/octet-stream"},
    {"webm", WebmHeader(), "video/webm"},
    {"matroska is not webm", "\x1A\x45\xDF\xA3\x9F\x42\x82\x88matroska\x00\x00\x00\x00"s,
     "application/octet-stream"},
    {"mp3 without id3", Mp3Frames(), "audio/mpeg"},
    {"one mp3 header alone", "\xFF\xFB\x90\x00"s + std::string(100, '\x55'),
     "application/octet-stream"},
    // Fonts.
    {"eot", std::string(34, '\x01') + "LP" + std::string(4, '\x00'),
     "application/vnd.ms-fontobject"},
    {"ttf", "\x00\x01\x00\x00\x00\x0C"s, "font/ttf"},
    {"otf", "OTTO\x00\x0C"s, "font/otf"},
    {"ttc", "ttcf\x00\x01"s, "font/collection"},
    {"woff", "wOFF\x00\x01"s, "font/woff"},
    {"woff2", "wOF2\x00\x01"s, "font/woff2"},
    // Archives.
    {"gzip", "\x1F\x8B\x08\x00\x00\x00"s, "application/x-gzip"},
    {"zip", "PK\x03\x04\x14\x00"s, "application/zip"},
    {"rar", "Rar!\x1A\x07\x00\xCF"s, "application/x-rar-compressed"},
    {"rar5 is not rar4", "Rar!\x1A\x07\x01\x00"s, "application/octet-stream"},
    // Only the first 512 bytes count.
    {"binary after 512", std::string(512, 'a') + "\x00"s, "text/plain; charset=utf-8"},
    {"binary at 511", std::string(511, 'a') + "\x00"s, "application/octet-stream"},
};

INSTANTIATE_TEST_SUITE_P(Table, SniffTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<SniffCase>& info) {
                           // The framework accepts letters, digits and underscores in such names,
                           // so "utf8 bom" becomes "utf8_bom".
                           std::string n = info.param.name;
                           for (char& c : n) {
                             // Passing a negative char to isalnum is undefined, hence the cast.
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return n;
                         });

}  // namespace
}  // namespace corvane::transfer
