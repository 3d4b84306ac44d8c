// The command-line parser's run: reads the argument vector against the
// application's command table, shows help or usage errors, or calls one
// handler; and the program's run sequence around it (the single error line
// and the exit status).
//
// Thread-safety: runs on the main thread; the streams are called from it only.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "cli/command.h"
#include "cli/help.h"

namespace corvane::cli {

/// Where the parser writes: standard output (help screens, usage errors) and
/// standard error (messages of errors with their own exit status).
struct Streams {
  std::function<void(std::string_view)> out;
  std::function<void(std::string_view)> err;
};

/// The process's standard output and error.
Streams StdStreams();

/// Parses `args` (without the program's path) and acts on them: the
/// application or a command help screen (ok), a usage error (its message and
/// the relevant screen on `io.out`, then the error returned), an unknown
/// command or help topic (an error with exit status 3, see exit_code.h), or
/// the chosen handler's own result.
Error RunApp(const App& app, const std::vector<std::string>& args, const Context& ctx,
             const Streams& io);

/// RunApp, then the outcome as an exit status: 0 on success; for an error
/// carrying its own status, its text (when not empty) and a line end on
/// `io.err` and that status; for any other error the line "Error - <message>"
/// through the context's logger (or `io.out` when the context has none) and 1.
int Execute(const App& app, const std::vector<std::string>& args, const Context& ctx,
            const Streams& io);

}  // namespace corvane::cli
