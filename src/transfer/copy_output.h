// The copy's ordered output writer: one thread that writes the lines handed
// to it, in the order they were handed over, each followed by a line feed.
// Their control characters are written as escapes (EscapeControls): the
// lines show keys, file names and store messages.
// Lines wait in a queue of up to 10000; a producer waits while it is full,
// so a burst of failures slows the transfers down instead of growing memory
// without bound.
//
// Thread-safety: Write may be called from any number of threads; Close is
// called once, by the owner, after the last Write.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/channel.h"

namespace corvane::transfer {

/// Receives written text (a complete line with its line feed).
using TextSink = std::function<void(std::string_view)>;

class CopyOutput {
 public:
  static constexpr size_t kQueueLines = 10000;

  /// Starts the writer thread; lines go to `sink`.
  explicit CopyOutput(TextSink sink);
  /// Closes the writer if the owner has not.
  ~CopyOutput();
  CopyOutput(const CopyOutput&) = delete;
  CopyOutput& operator=(const CopyOutput&) = delete;

  /// Queues `line` (without a line feed), waiting while the queue is full.
  /// Lines written after Close are dropped.
  void Write(std::string line);

  /// Writes every queued line, then ends the writer thread. Idempotent.
  void Close();

 private:
  TextSink sink_;
  Channel<std::string> queue_;
  std::thread writer_;
};

}  // namespace corvane::transfer
