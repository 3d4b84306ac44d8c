/*
 * Supplies the ordinary Sender, a stateless lambda that passes each call straight to net::Do.
 */
#include "s3/transport.h"

namespace corvane::s3 {

Sender DefaultSender() {
  return [](const Context& ctx, const net::Request& req, net::Response* resp,
            const net::BodySink& sink) { return net::Do(ctx, req, resp, sink); };
}

}  // namespace corvane::s3
