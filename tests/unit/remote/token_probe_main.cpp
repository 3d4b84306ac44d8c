// Test entry point for unit_remote. Run normally it runs the unit tests.
// With CORVANE_REMOTE_PROBE set it instead acts as a tiny stand-in for the
// program's transfer commands, so the end-to-end tests can drive token
// loading, the prompt (in a pseudo-terminal) and the sync against the
// control-service fixture:
//   load        NewRemote; prints "loaded" or the error line
//   load-env    as load, then the exported AWS_* variables and directories
//   sync KEY    NewRemote, then LumetraSyncUpload for KEY
// The error line and exit status follow the program's own (status 1).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include "base/context.h"
#include "console/logger.h"
#include "platform/env.h"
#include "remote/lumetra.h"
#include "remote/remote.h"

namespace {

using corvane::platform::Stream;
using corvane::platform::Write;

int RunProbe(const std::string& mode, int argc, char** argv) {
  corvane::Logger logger(corvane::Logger::Clock::now());
  corvane::Context root;
  root.set_logger(&logger);
  corvane::Context ctx = root.WithCancel();
  corvane::platform::WatchInterrupts(ctx);

  auto fail = [&](const corvane::Error& err) {
    logger.Log("Error - " + err.message());
    return 1;
  };
  corvane::Result<corvane::remote::Remote> remote = corvane::remote::NewRemote(ctx);
  if (!remote.ok()) return fail(remote.error());

  if (mode == "load" || mode == "load-env") {
    Write(Stream::kStdout, "loaded\n");
    if (mode == "load-env") {
      for (const char* name : {"AWS_REGION", "AWS_PROFILE", "AWS_ACCESS_KEY_ID",
                               "AWS_SECRET_ACCESS_KEY", "AWS_SESSION_TOKEN"}) {
        auto v = corvane::platform::Getenv(name);
        if (v) Write(Stream::kStdout, std::string(name) + "=" + *v + "\n");
      }
      const auto& t = remote->GetToken();
      Write(Stream::kStdout, "work_dir=" + t.WorkDir + "\ntarget_dir=" + t.TargetDir + "\n");
    }
    return 0;
  }
  if (mode == "sync") {
    std::string key = argc > 1 ? argv[1] : "";
    if (corvane::Error err = corvane::remote::LumetraSyncUpload(ctx, *remote, key)) return fail(err);
    return 0;
  }
  Write(Stream::kStderr, "unknown probe mode\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* mode = std::getenv("CORVANE_REMOTE_PROBE");
  if (mode != nullptr && *mode != '\0') return RunProbe(mode, argc, argv);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
