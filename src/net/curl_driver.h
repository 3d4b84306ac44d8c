// The threads that move the program's HTTP bytes: each owns one curl multi
// handle, and every request runs to its end on one of them while the thread
// that made it waits.
//
// Why not a multi handle per calling thread: each multi handle holds two
// descriptors of its own (its wake-up pair) and its own connection cache, so
// 256 transfers held four descriptors each (over the usual limit of 1,024)
// and reused a connection only on the thread that opened it. With a few
// drivers a transfer holds its one connection, and a connection serves any
// thread's next request to the same host. The callers keep their blocking,
// in-order code; only the bytes move on the drivers, so the callbacks
// (header, body in, body out) run on a driver thread while the caller waits.
// A driver waits on its sockets through platform::SocketWaiter and hands
// libcurl only the ready ones, so its work per wake-up does not grow with
// the transfers in flight.
//
// Thread-safety: Run may be called from any thread; each easy handle is used
// by one request at a time.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "base/context.h"

namespace corvane::net {

class CurlDriver {
 public:
  /// Starts `threads` driver threads (at least one).
  explicit CurlDriver(int threads);
  /// Ends the drivers; no request may be running.
  ~CurlDriver();
  CurlDriver(const CurlDriver&) = delete;
  CurlDriver& operator=(const CurlDriver&) = delete;

  /// Runs the prepared `easy` handle to its end on a driver. Returns curl's
  /// result, or sets `*cancelled` (result then meaningless) when `ctx` was
  /// cancelled first: the transfer is then stopped at once and its
  /// connection closed. A transfer that moves no byte either way (head and
  /// body, in and out) for `idle` (checked about once a second; zero: no
  /// limit) is stopped the same way and ends with CURLE_OPERATION_TIMEDOUT.
  /// Callbacks of `easy` run on the driver's thread while this call waits.
  CURLcode Run(const Context& ctx, CURL* easy, std::chrono::milliseconds idle, bool* cancelled);

 private:
  struct Transfer;
  struct Loop;
  /// The driver with the fewest requests running, from a rotating start.
  Loop& Choose();

  std::vector<std::unique_ptr<Loop>> loops_;
  std::atomic<unsigned> next_{0};
};

}  // namespace corvane::net
