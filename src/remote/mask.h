// Keeping secrets out of what the program prints: the session identifier in
// request URLs, and secret values in dumps and error texts.
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane::remote {

/// What a secret value is shown as.
inline constexpr std::string_view kMask = "********";

/// The query parameter that carries the user's session.
inline constexpr std::string_view kSessionParam = "platform_authd_session_id";

/// `url` with the value of every session parameter replaced by the mask (the
/// value runs to the next "&" or "#", or to the end). When `sid` is given and
/// holds "&" or "#" itself, every remaining occurrence of it is masked too.
std::string MaskSessionInUrl(std::string_view url, std::string_view sid = {});

/// `path` as an error text may show it: text that could be a token mistaken
/// for a path (64 characters or more, no dot, nearly all Base64 characters)
/// is shown as the mask.
std::string ShownPath(std::string_view path);

}  // namespace corvane::remote
