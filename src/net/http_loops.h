// The program's HTTP machinery: a few event loops (net/event_loop.h), each
// with a libcurl client of its own (net/curl_async.h) and so a connection
// cache of its own, and the blocking Client over all of them
// (net/loop_client.h). DefaultClient() (net/client.h) is the blocking
// client of one such set, made on first use and ended when the process
// ends.
//
// One loop by default: the program's blocking callers (the control service,
// the release server) send one request at a time; a copy runs an engine of
// its own (transfer/engine.h), its credential sources included.
//
// Owner: whoever made it (DefaultClient's for the program), from a thread
// that is none of its loops'; it outlives every request sent through it.
// Thread-safety: client() from any thread; loop(i) and async(i) hand out
// objects whose own rules apply.
#pragma once

#include <memory>
#include <vector>

#include "base/error.h"
#include "net/client.h"
#include "net/curl_async.h"
#include "net/event_loop.h"
#include "net/loop_client.h"

namespace corvane::net {

class HttpLoops {
 public:
  static constexpr int kDefaultLoops = 1;

  /// Starts `loops` loops (at least one) with a client on each.
  static Result<std::unique_ptr<HttpLoops>> Start(int loops = kDefaultLoops);
  /// Ends every request still running (ContextCanceled), then the loops.
  ~HttpLoops();
  HttpLoops(const HttpLoops&) = delete;
  HttpLoops& operator=(const HttpLoops&) = delete;

  /// The blocking client over all the loops.
  const Client& client() const { return *blocking_; }
  int size() const { return static_cast<int>(loops_.size()); }
  EventLoop& loop(int i) { return *loops_[i]; }
  AsyncClient& async(int i) { return *clients_[i]; }

 private:
  HttpLoops() = default;
  // Ended in reverse: the blocking client, the clients, then their loops.
  std::vector<std::unique_ptr<EventLoop>> loops_;
  std::vector<std::unique_ptr<CurlAsyncClient>> clients_;
  std::unique_ptr<LoopClient> blocking_;
};

}  // namespace corvane::net
