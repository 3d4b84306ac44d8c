// Thread-safety: see copy_output.h.
#include "transfer/copy_output.h"

#include "base/terminal_text.h"

namespace corvane::transfer {

CopyOutput::CopyOutput(TextSink sink) : sink_(std::move(sink)), queue_(kQueueLines) {
  writer_ = std::thread([this] {
    while (std::optional<std::string> line = queue_.Receive()) {
      // Lines carry keys, file names and store messages: whatever control
      // characters those hold are written as escapes.
      std::string out = EscapeControls(*line);
      out.push_back('\n');
      sink_(out);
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
