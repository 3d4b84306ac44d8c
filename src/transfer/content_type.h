// The content type of an uploaded file: by its extension from the media type
// table (a built-in list with the operating system's registered types on top),
// and otherwise by sniffing its first bytes.
//
// Thread-safety: MediaTypeTable is immutable once built and may be read from
// any thread. The system table is built once, by the first lookup, while
// concurrent lookups wait for it (std::call_once).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"

namespace corvane::transfer {

/// One (extension, content type) pair; the extension includes its leading ".".
using MediaTypeEntry = std::pair<std::string, std::string>;

/// The extension of `path`: from its last "." to the end, provided no "/" or
/// "\" follows that "."; "" when there is none. "archive.tar.gz" gives ".gz",
/// "data.old/readme" gives "".
std::string FileExtension(std::string_view path);

/// The built-in part of the table, in a fixed order.
const std::vector<MediaTypeEntry>& BuiltinMediaTypes();

/// Extension-to-type lookups, without regard to the case of the extension.
class MediaTypeTable {
 public:
  /// An empty table.
  MediaTypeTable() = default;

  /// The built-in types with `registered` on top: a registered type replaces
  /// the built-in one for its extension. Registered entries are taken as they
  /// come, except that ".js" registered as "text/plain" or
  /// "text/plain; charset=utf-8" is ignored (some systems register scripts
  /// that way, and browsers then refuse to run them). Entries whose extension
  /// is not a "." and at least one more character, or whose type is empty or
  /// holds anything but printable ASCII (a control character, a line break:
  /// it goes into a request header), are ignored, so the extension keeps its
  /// built-in type or has none.
  static MediaTypeTable Build(const std::vector<MediaTypeEntry>& registered);

  /// The type for `ext` (with its "."), or "" when the table has none.
  std::string Lookup(std::string_view ext) const;

 private:
  std::unordered_map<std::string, std::string> types_;  // keys lower-cased
};

/// Parses the text of a mime.types file ("type/subtype ext1 ext2 ...", "#"
/// comments) into entries, extensions given their leading "." and lower-cased.
std::vector<MediaTypeEntry> ParseMimeTypes(std::string_view text);

/// Reads the mime.types files at `paths`; when several list an extension, the
/// earliest file wins. Missing or unreadable files are skipped.
std::vector<MediaTypeEntry> LoadMimeTypesFiles(const std::vector<std::string>& paths);

/// The operating system's registered types: on Windows the registry's
/// classes root, elsewhere the standard mime.types files (/etc/mime.types
/// first). Reads the system each time it is called.
std::vector<MediaTypeEntry> RegisteredMediaTypes();

/// The table of this run: built-in and registered types, built at the first
/// call; later and concurrent calls get the same table.
const MediaTypeTable& SystemMediaTypeTable();

/// Reads up to `n` bytes from the start of the file being uploaded, fewer at
/// its end, and leaves the file positioned at its start again (or reads at
/// offset 0 without moving it).
using HeadReader = std::function<Result<std::string>(size_t n)>;

/// The content type to send for the file at `path`: the table's type for its
/// extension, otherwise the sniffed type of its first 512 bytes (read through
/// `read_head`), or "" when that read fails. Never a type with a byte outside
/// printable ASCII: such a type is passed over as if there were none.
std::string ChooseContentType(std::string_view path, const HeadReader& read_head,
                              const MediaTypeTable& table);
/// The same with the run's system table.
std::string ChooseContentType(std::string_view path, const HeadReader& read_head);

}  // namespace corvane::transfer
