// The update's dependencies on the real host: the HTTP client, standard
// output, the terminal byte bar, the executable's path and the file system.
//
// Thread-safety: the returned functions are for the main thread's update.
#include <memory>

#include "base/terminal_text.h"
#include "console/progress_bar.h"
#include "net/client.h"
#include "platform/env.h"
#include "update/update.h"

namespace corvane::update {

UpdateDeps HostDeps() {
  UpdateDeps d;
  d.http = &net::DefaultClient();
  // Messages show the server's version text: its control characters are
  // written as escapes.
  d.print = [](std::string_view s) {
    platform::Write(platform::Stream::kStdout, EscapeControls(s));
  };
  d.start_byte_bar = [](int64_t total) -> std::function<void(int64_t)> {
    std::shared_ptr<ProgressBar> bar = ProgressBar::NewByteBar(total);
    return [bar](int64_t n) { (void)bar->Add(n); };
  };
  d.executable_path = platform::ExecutablePath;
  d.files = &HostFileOps();
  d.os = platform::OsName();
  d.arch = platform::ArchName();
  d.exe_suffix = platform::ExeSuffix();
  return d;
}

}  // namespace corvane::update
