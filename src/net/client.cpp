// Thread-safety: see client.h.
#include "net/client.h"

#include <memory>

namespace corvane::net {

Error DiscardedBodyTooLarge(int status) {
  return Error::WithDetail("the " + std::to_string(status) + " reply's body is larger than " +
                               std::to_string(kMaxDiscardedBody) + " bytes",
                           std::make_shared<BodyTooLarge>(kMaxDiscardedBody));
}

// Gathers a reply in memory by giving Do a sink that appends chunks until one would pass the
// limit.
Error Collect(const Client& client, const Context& ctx, const Request& req, Response* resp,
              std::string* body, size_t max_body) {
  body->clear();
  BodySink sink = [&](const Response&, std::string_view chunk) -> Error {
    // The stored size never exceeds the limit, so this subtraction cannot wrap; a sum of the sizes
    // could.
    if (chunk.size() > max_body - body->size()) {
      return Error::WithDetail(
          "reply body larger than " + std::to_string(max_body) + " bytes",
          std::make_shared<BodyTooLarge>(max_body));
    }
    body->append(chunk);
    return Error();
  };
  return client.Do(ctx, req, resp, sink);
}

}  // namespace corvane::net
