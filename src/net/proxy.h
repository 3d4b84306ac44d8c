// Proxy selection from the environment, with the rules Go programs use:
// HTTPS_PROXY/https_proxy for https URLs, HTTP_PROXY/http_proxy for http URLs,
// NO_PROXY/no_proxy exclusions, and never a proxy for localhost or loopback
// addresses.
//
// Thread-safety: pure functions.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace corvane::net {

using EnvLookup = std::function<std::string(const std::string&)>;

/// The proxy URL to use for `url`, or "" for a direct connection. A proxy
/// value without a scheme is taken as http://.
std::string ProxyForUrl(std::string_view url, const EnvLookup& env);

/// ProxyForUrl with the process environment.
std::string ProxyForUrl(std::string_view url);

}  // namespace corvane::net
