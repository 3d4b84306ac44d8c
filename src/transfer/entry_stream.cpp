// Thread-safety: see entry_stream.h.
#include "transfer/entry_stream.h"

namespace corvane::transfer {

// Runs the producer on a worker thread that closes the channel afterwards, which ends Next().
EntryStream::EntryStream(const Context& ctx, Producer produce)
    : ctx_(ctx.WithCancel()), channel_(0) {
  worker_ = std::thread([this, produce = std::move(produce)] {
    produce(ctx_, channel_);
    channel_.Close();
  });
}

EntryStream::~EntryStream() {
  // Must precede the join: a producer waiting in Send would otherwise never return.
  ctx_.Cancel();
  if (worker_.joinable()) worker_.join();
}

std::optional<ObjectEntry> EntryStream::Next() { return channel_.Receive(); }

}  // namespace corvane::transfer
