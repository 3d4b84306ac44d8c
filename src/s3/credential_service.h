// One request to a credentials service on this machine or its link (the
// container credentials endpoint, the instance metadata service): never
// through a proxy, one second to connect, and the reply held in memory up to
// kMaxCredentialsReply.
//
// Thread-safety: safe from any thread (the client's Do is).
#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/client.h"

namespace corvane::s3 {

struct ServiceReply {
  int status = 0;
  std::string body;
};

/// Sends `method` (GET, or PUT with an empty body) to `url` with `headers`.
/// Any status is a reply. Errors: the client's transport error
/// (net::TransportError), ContextCanceled() when `ctx` is cancelled, and
/// "reply body larger than 1048576 bytes" (net::BodyTooLarge) for a reply
/// over the cap, and a refusal, before anything is sent, of a `url` or a
/// header value that holds a control character (HoldsControlCharacter); the
/// refusal never shows the value.
Result<ServiceReply> AskCredentialService(const Context& ctx, const net::Client& http,
                                          const std::string& method, const std::string& url,
                                          const net::Headers& headers);

}  // namespace corvane::s3
