// EntryStream: runs one producer of ObjectEntry items (a local walk, a local
// expansion, a listing) on a thread of its own and hands its items to the
// consumer one at a time through an unbuffered channel: the producer waits
// until the consumer has taken each item, so it never reads ahead.
//
// The producer runs under a child of the caller's context. Cancelling the
// caller's context, or destroying the stream, stops the producer: it hands
// out nothing more and its thread ends.
//
// Thread-safety: Next() is for one consumer thread; the destructor must not
// race with Next().
#pragma once

#include <functional>
#include <optional>
#include <thread>

#include "base/channel.h"
#include "base/context.h"
#include "transfer/object_entry.h"

namespace corvane::transfer {

class EntryStream {
 public:
  /// Sends items into `out` (each Send with ctx.token()) and returns when it
  /// has no more or when a Send fails. The stream closes `out` afterwards.
  using Producer = std::function<void(const Context& ctx, Channel<ObjectEntry>& out)>;

  /// Starts `produce` at once.
  EntryStream(const Context& ctx, Producer produce);
  /// Stops the producer if it still runs and waits for its thread.
  ~EntryStream();
  EntryStream(const EntryStream&) = delete;
  EntryStream& operator=(const EntryStream&) = delete;

  /// The next item, waiting for it; nullopt once the producer has ended.
  std::optional<ObjectEntry> Next();

 private:
  Context ctx_;
  Channel<ObjectEntry> channel_;  // unbuffered
  std::thread worker_;
};

}  // namespace corvane::transfer
