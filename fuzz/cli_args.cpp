// Fuzzes the command-line parser over an argument vector (NUL-separated in
// the input) against the program's real command table, with handlers that do
// nothing and output that is dropped: help screens, usage errors, flag
// parsing and the choice of handler.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "cli/app.h"
#include "cmd/commands.h"

namespace {

corvane::cli::App NewApp() {
  using namespace corvane;
  cli::App app;
  app.name = "corvane-cli";
  app.usage = "corvane-cli";
  app.commands = {cmd::NewUploadCommand(), cmd::NewDownloadCommand(), cmd::NewUpdateCommand(),
                  cmd::NewVersionCommand()};
  for (cli::Command& c : app.commands) {
    c.action = [](const cli::HandlerContext& h) {
      for (const auto& [name, value] : h.flags) (void)h.String(name), (void)h.Bool(name);
      return Error();
    };
  }
  return app;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace corvane;
  static const cli::App app = NewApp();
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty() && args.size() < 64) {
    size_t end = rest.find('\0');
    args.emplace_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  size_t written = 0;
  cli::Streams io;
  io.out = [&](std::string_view s) { written += s.size(); };
  io.err = [&](std::string_view s) { written += s.size(); };
  Error err = cli::RunApp(app, args, Context(), io);
  (void)err.message();
  return 0;
}
