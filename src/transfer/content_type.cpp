// Thread-safety: see content_type.h. The only shared state is the system
// table, written once under std::call_once and read-only afterwards.
#include "transfer/content_type.h"

#include <mutex>
#include <unordered_set>

#include "platform/fs.h"
#include "platform/media_types.h"
#include "transfer/mime_sniff.h"

namespace corvane::transfer {
namespace {

// Changes only A to Z, whatever the locale, so the bytes of non-ASCII UTF-8 characters pass
// through intact.
std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Counting '\r' as space keeps a CRLF line ending from sticking to the last extension of a line.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Whether `type` may go into the Content-Type header as it is. A media type
// is printable ASCII by its grammar (RFC 9110, 8.3.1); a line break would
// end the header and start another of the registry's making, any other
// control character or a byte beyond ASCII is read differently by each
// server and signer on the way.
bool SendableType(std::string_view type) {
  for (char c : type) {
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  }
  return true;
}

}  // namespace

// Scans from the end, so the first dot or separator met decides. A leading dot counts (".profile"
// is all extension), and "notes." gives ".", which no table entry matches.
std::string FileExtension(std::string_view path) {
  for (size_t i = path.size(); i > 0; --i) {
    char c = path[i - 1];
    if (c == '/' || c == '\\') return "";
    if (c == '.') return std::string(path.substr(i - 1));
  }
  return "";
}

// Extensions here must be lower case: Build stores them as written, while Lookup searches for the
// lower-cased form.
const std::vector<MediaTypeEntry>& BuiltinMediaTypes() {
  static const std::vector<MediaTypeEntry> kBuiltin = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".xml", "text/xml; charset=utf-8"},
  };
  return kBuiltin;
}

MediaTypeTable MediaTypeTable::Build(const std::vector<MediaTypeEntry>& registered) {
  MediaTypeTable table;
  for (const auto& [ext, type] : BuiltinMediaTypes()) table.types_[ext] = type;
  for (const auto& [ext, type] : registered) {
    if (ext.size() < 2 || ext[0] != '.' || type.empty()) continue;
    // Such a type is no type to send: the extension keeps its built-in type
    // or, without one, the file's content decides.
    if (!SendableType(type)) continue;
    std::string key = AsciiLower(ext);
    if (key == ".js" && (type == "text/plain" || type == "text/plain; charset=utf-8")) continue;
    table.types_[key] = type;
  }
  return table;
}

std::string MediaTypeTable::Lookup(std::string_view ext) const {
  auto it = types_.find(AsciiLower(ext));
  return it == types_.end() ? std::string() : it->second;
}

// For example, "text/html html .HTM # pages" loses its comment, splits into three fields and
// yields (".html", "text/html") and (".htm", "text/html").
std::vector<MediaTypeEntry> ParseMimeTypes(std::string_view text) {
  std::vector<MediaTypeEntry> out;
  while (!text.empty()) {
    size_t eol = text.find('\n');
    std::string_view line = text.substr(0, eol);
    // A last line without a newline is still parsed; text then becomes empty and ends the loop.
    text = eol == std::string_view::npos ? std::string_view() : text.substr(eol + 1);
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);

    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && IsSpace(line[i])) ++i;
      size_t start = i;
      while (i < line.size() && !IsSpace(line[i])) ++i;
      if (i > start) fields.push_back(line.substr(start, i - start));
    }
    // A type listed without extensions adds nothing, and a first field without a slash is not
    // taken as a media type.
    if (fields.size() < 2 || fields[0].find('/') == std::string_view::npos) continue;
    for (size_t f = 1; f < fields.size(); ++f) {
      std::string_view ext = fields[f];
      if (!ext.empty() && ext[0] == '.') ext.remove_prefix(1);
      if (ext.empty()) continue;
      out.emplace_back("." + AsciiLower(ext), std::string(fields[0]));
    }
  }
  return out;
}

// Duplicates are dropped here because Build would let the last entry win. ParseMimeTypes has
// already lower-cased the extensions, so seen matches them whatever their case in the files.
std::vector<MediaTypeEntry> LoadMimeTypesFiles(const std::vector<std::string>& paths) {
  std::vector<MediaTypeEntry> out;
  std::unordered_set<std::string> seen;
  for (const std::string& path : paths) {
    // Far above any real mime.types; only keeps a device named by mistake
    // from filling memory.
    constexpr size_t kMaxFileBytes = 64 << 20;
    Result<std::string> text = platform::ReadFile(path, kMaxFileBytes);
    if (!text.ok()) continue;
    for (auto& entry : ParseMimeTypes(*text)) {
      // Within the files too the first listing wins, so an earlier file's
      // type is never replaced by a later file's.
      if (seen.insert(entry.first).second) out.push_back(std::move(entry));
    }
  }
  return out;
}

std::vector<MediaTypeEntry> RegisteredMediaTypes() {
  // A host has one of the two (Windows the registry, POSIX the files).
  std::vector<MediaTypeEntry> out = platform::RegisteredContentTypes();
  for (MediaTypeEntry& entry : LoadMimeTypesFiles(platform::MimeTypesFiles())) {
    out.push_back(std::move(entry));
  }
  return out;
}

const MediaTypeTable& SystemMediaTypeTable() {
  static std::once_flag once;
  static MediaTypeTable* table = nullptr;
  // The table is never deleted, so references to it stay valid until the process ends. Types
  // registered after the first call are not picked up.
  std::call_once(once, [] { table = new MediaTypeTable(MediaTypeTable::Build(RegisteredMediaTypes())); });
  return *table;
}

std::string ChooseContentType(std::string_view path, const HeadReader& read_head,
                              const MediaTypeTable& table) {
  std::string ext = FileExtension(path);
  if (!ext.empty()) {
    std::string type = table.Lookup(ext);
    if (!type.empty() && SendableType(type)) return type;
  }
  Result<std::string> head = read_head(kSniffLength);
  if (!head.ok()) return "";
  // The sniffer's types are its own constants; checked all the same, as
  // whatever is returned here goes into a request header.
  std::string sniffed = SniffContentType(*head);
  return SendableType(sniffed) ? sniffed : std::string();
}

std::string ChooseContentType(std::string_view path, const HeadReader& read_head) {
  return ChooseContentType(path, read_head, SystemMediaTypeTable());
}

}  // namespace corvane::transfer
