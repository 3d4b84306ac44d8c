// The blocking net::Client as start-and-wait on asynchronous clients: Do
// starts the request on one of them and waits for its OnDone. The sink, the
// streamed body's source and its rewind run on that client's loop thread
// while the caller waits. For the callers that want one reply and nothing
// else meanwhile: the control service, the release server, and the
// credential sources (which a copy runs on its work pool, over its own
// loop).
//
// With more than one client (each a loop with a connection cache of its
// own), each request goes to the one with the fewest of this client's
// requests running, from a rotating start: it finds the connection that an
// earlier request left idle there, rather than opening one beside busy ones
// (sent in turn, 256 transfers kept up to 300 connections).
//
// A Do on the thread of one of the loops would hold that loop's requests
// while it waits (and wait for ever for one sent to the same loop): it
// fails at once instead.
//
// Owner: whoever made it; the async clients must outlive it.
// Thread-safety: Do may be called from many threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "net/async_client.h"
#include "net/client.h"

namespace corvane::net {

class LoopClient final : public Client {
 public:
  /// At least one client.
  explicit LoopClient(std::vector<AsyncClient*> clients);
  ~LoopClient() override;

  Error Do(const Context& ctx, const Request& req, Response* resp,
           const BodySink& sink) const override;

 private:
  struct Slot {
    AsyncClient* client;
    mutable std::atomic<int> load{0};  // this client's requests running there
  };
  const Slot* Choose() const;

  std::vector<std::unique_ptr<Slot>> slots_;
  mutable std::atomic<unsigned> next_{0};
};

}  // namespace corvane::net
