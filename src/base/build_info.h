// Build identity, generated at build time (cmake/buildinfo.cmake) and linked
// only into the executable; code that needs these values receives them from
// main through the run context's metadata or explicit parameters.
#pragma once

namespace corvane::build {
extern const char* const kVersion;
extern const char* const kCommit;
extern const char* const kDate;      // RFC 3339, UTC, trailing Z
extern const char* const kCompiler;  // e.g. "GCC 12.2.0"
extern const char* const kReleaseUrl;
extern const char* const kReleasePubkey;  // Base64 raw Ed25519 key, or ""
}  // namespace corvane::build
