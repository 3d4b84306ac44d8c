// The registered media types of a POSIX host: the mime.types files that the
// system and the common web servers install, the system's own first.
//
// Thread-safety: reads files only; safe from any thread.
#include "transfer/content_type.h"

namespace corvane::transfer {

std::vector<MediaTypeEntry> RegisteredMediaTypes() {
  return LoadMimeTypesFiles({
      "/etc/mime.types",
      "/etc/apache2/mime.types",
      "/etc/apache/mime.types",
      "/etc/httpd/conf/mime.types",
  });
}

}  // namespace corvane::transfer
