// Program entry: the application record and command table, the run context
// with interrupt handling and the logger, then the command-line parser.
//
// Thread-safety: the main thread; the interrupt watcher is the only other
// thread started here.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "base/build_info.h"
#include "base/context.h"
#include "cli/app.h"
#include "cmd/commands.h"
#include "console/logger.h"
#include "platform/env.h"

namespace {

constexpr const char* kAppName = "corvane-cli";

corvane::cli::App NewApp() {
  corvane::cli::App app;
  app.name = kAppName;
  app.usage = kAppName;
  app.commands = {corvane::cmd::NewUploadCommand(), corvane::cmd::NewDownloadCommand(),
                  corvane::cmd::NewUpdateCommand(), corvane::cmd::NewVersionCommand()};
  return app;
}

std::map<std::string, std::string> Metadata() {
  return {
      {"name", kAppName},
      {"version", corvane::build::kVersion},
      {"commit", corvane::build::kCommit},
      {"date", corvane::build::kDate},
      {"compiler", corvane::build::kCompiler},
  };
}

}  // namespace

int main(int argc, char** argv) {
  using namespace corvane;
  platform::UseBinaryStandardStreams();
  if (platform::IsConsole(platform::Stream::kStdout)) platform::EnableVirtualTerminal();
  // Hundreds of transfers in flight hold a file and a connection each.
  platform::RaiseOpenFileLimit();
  const cli::App app = NewApp();

  Context ctx = Context().WithCancel();
  ctx.set_metadata(Metadata());
  // Before any other thread exists, so that only the watcher receives the
  // interrupt and termination requests.
  platform::WatchInterrupts(ctx);

  Logger logger = NewLogger(Logger::Clock::now());
  ToContext(ctx, &logger);

  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  int status = cli::Execute(app, args, ctx, cli::StdStreams());
  if (status != 0) {
    // End at once: worker threads and the interrupt watcher may still be
    // alive, and nothing is left to clean up.
    platform::ExitNow(status);
  }
  platform::StopWatchingInterrupts();
  return 0;
}
