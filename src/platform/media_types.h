// Where the host records which media type belongs to a file-name extension:
// Windows in the registry's classes root, POSIX systems in mime.types files.
// The transfer layer reads both through here, so that it names no registry
// API and no host path; parsing mime.types text stays with it.
//
// Thread-safety: safe from any thread; each call reads the system afresh.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvane::platform {

/// The (extension with its leading ".", media type) pairs of the host's
/// registry: on Windows every key of the classes root named like an
/// extension with a "Content Type" value, in the registry's order. Empty
/// where the host keeps no such registry (POSIX).
std::vector<std::pair<std::string, std::string>> RegisteredContentTypes();

/// The mime.types files that programs on this host consult, the system's own
/// first; some may not exist. Empty where the host has none (Windows).
std::vector<std::string> MimeTypesFiles();

}  // namespace corvane::platform
