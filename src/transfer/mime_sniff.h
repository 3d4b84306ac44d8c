// Content sniffing: the media type of a file whose name tells nothing, judged
// from its first bytes by the WHATWG MIME Sniffing standard's rules for
// identifying a resource with an unknown MIME type.
//
// Thread-safety: pure functions over immutable tables; safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corvane::transfer {

/// How many leading bytes of a file the sniffer looks at.
inline constexpr size_t kSniffLength = 512;

/// The media type of content that begins with `head` (only the first
/// kSniffLength bytes count). Recognised signatures give their types: HTML,
/// XML, PDF, PostScript, text with a byte order mark, images, audio and video,
/// fonts and archives. Anything else is "text/plain; charset=utf-8" when it
/// holds no binary control bytes (the empty input included), and
/// "application/octet-stream" otherwise. Never empty.
std::string SniffContentType(std::string_view head);

}  // namespace corvane::transfer
