// POSIX hosts keep media types in mime.types files: the system's and the
// common web servers'.
//
// Thread-safety: see media_types.h.
#include "platform/media_types.h"

namespace corvane::platform {

std::vector<std::pair<std::string, std::string>> RegisteredContentTypes() { return {}; }

std::vector<std::string> MimeTypesFiles() {
  return {
      "/etc/mime.types",
      "/etc/apache2/mime.types",
      "/etc/apache/mime.types",
      "/etc/httpd/conf/mime.types",
  };
}

}  // namespace corvane::platform
