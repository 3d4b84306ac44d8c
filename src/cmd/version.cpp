// `version`: the build's identity on standard output.
//
// Thread-safety: main thread only (one handler per process).
#include <string>

#include <fmt/format.h>

#include "cmd/commands.h"
#include "platform/env.h"

namespace corvane::cmd {

namespace {

// The toolchain's own identification, for a run context whose metadata does
// not name it (the program's start-up always puts "compiler" there).
std::string BuiltinCompiler() {
#if defined(__clang__)
  return std::string("Clang ") + __clang_version__;
#elif defined(__GNUC__)
  return std::string("GCC ") + __VERSION__;
#elif defined(_MSC_VER)
  return "MSVC " + std::to_string(_MSC_FULL_VER);
#else
  return "unknown";
#endif
}

}  // namespace

cli::Command NewVersionCommand() {
  cli::Command c;
  c.name = "version";
  c.action = VersionCommandAction;
  return c;
}

Error VersionCommandAction(const cli::HandlerContext& c) {
  std::string compiler = c.ctx.Metadata("compiler");
  if (compiler.empty()) compiler = BuiltinCompiler();
  auto out = [](const std::string& line) { platform::Write(platform::Stream::kStdout, line); };
  out(fmt::format("Version: {}\n", c.ctx.Metadata("version")));
  out(fmt::format("Commit: {}\n", c.ctx.Metadata("commit")));
  out(fmt::format("Date: {}\n", c.ctx.Metadata("date")));
  out(fmt::format("Compiler: {}\n", compiler));
  out(fmt::format("OS/Arch: {}/{}\n", platform::OsName(), platform::ArchName()));
  return Error();
}

}  // namespace corvane::cmd
