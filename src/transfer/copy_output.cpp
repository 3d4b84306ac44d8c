// Thread-safety: see copy_output.h.
#include "transfer/copy_output.h"

namespace corvane::transfer {

CopyOutput::CopyOutput(TextSink sink) : sink_(std::move(sink)), queue_(kQueueLines) {
  writer_ = std::thread([this] {
    while (std::optional<std::string> line = queue_.Receive()) {
      line->push_back('\n');
      sink_(*line);
    }
  });
}

CopyOutput::~CopyOutput() { Close(); }

void CopyOutput::Write(std::string line) { queue_.Send(std::move(line)); }

void CopyOutput::Close() {
  queue_.Close();
  if (writer_.joinable()) writer_.join();
}

}  // namespace corvane::transfer
