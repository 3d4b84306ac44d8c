// One GET request to the release server, as every request of the update
// makes it: redirects followed up to 10, connection attempts given up after
// 30 seconds, proxies from the environment, and an end as soon as the run
// context is cancelled.
//
// Thread-safety: as safe as the client it is given (the program's: any
// thread).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "net/client.h"

namespace corvane::update {

struct GetReply {
  net::Response head;
  /// Set when the reply's body ended early (connection cut, fewer bytes than
  /// announced). The bytes that did arrive went to the sink; callers decide
  /// whether a partial body is acceptable.
  Error read_error;
};

/// The most of a reply other than 200 that is read: its body is never used,
/// only shown in part by debug errors, and a server that sends one without
/// end would otherwise hold the update for ever.
inline constexpr size_t kMaxOtherReplyBody = 4096;

/// Sends GET `url` and streams the final reply's body to `sink`; of a reply
/// other than 200, its first kMaxOtherReplyBody bytes only (the reply is
/// then returned as it is, its status deciding, without a read error). A failure
/// before a reply arrives, or a cancellation at any point, is an error in the
/// form `Get "URL": cause` (the cause attached, so Is(ContextCanceled())
/// holds for a cancelled request). An error returned by `sink` ends the
/// transfer and comes back unchanged.
Result<GetReply> Get(const Context& ctx, const net::Client& http, const std::string& url,
                     const std::string& user_agent, const net::BodySink& sink);

/// The status as the client reports it: the code, a space and the reason
/// phrase ("404 Not Found"); the code alone when the server sent no phrase.
std::string StatusText(const net::Response& head);

/// The body length the reply announces (Content-Length), or -1.
int64_t AnnouncedLength(const net::Response& head);

}  // namespace corvane::update
