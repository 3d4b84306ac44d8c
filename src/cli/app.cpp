// Thread-safety: main thread only.
#include "cli/app.h"

#include "base/terminal_text.h"

#include "cli/exit_code.h"
#include "cli/flag_set.h"
#include "console/logger.h"
#include "platform/env.h"

namespace corvane::cli {

namespace {

// Searches the application's table before the built-in help command, so a table entry with the
// same name or alias takes precedence. The pointer may refer into app.commands, so that table must
// stay unchanged while it is in use.
const Command* FindCommand(const App& app, const std::string& name) {
  for (const Command& c : app.commands) {
    if (c.name == name) return &c;
    for (const std::string& a : c.aliases) {
      if (a == name) return &c;
    }
  }
  const Command& help = HelpCommand();
  if (name == help.name) return &help;
  for (const std::string& a : help.aliases) {
    if (a == name) return &help;
  }
  return nullptr;
}

// The status 3 travels inside the error; Execute finds it there and returns it as the exit status.
Error NoHelpTopic(const std::string& name) {
  return ExitError("No help topic for '" + name + "'", 3);
}

// `help [command]`: only the first argument is looked at.
Error ShowHelp(const App& app, const std::vector<std::string>& args, const Streams& io) {
  if (args.empty()) {
    io.out(AppHelp(app));
    return Error();
  }
  const Command* cmd = FindCommand(app, args[0]);
  if (!cmd) return NoHelpTopic(args[0]);
  io.out(CommandHelp(app, *cmd, false));
  return Error();
}

Error RunCommand(const App& app, const Command& cmd, const std::vector<std::string>& args,
                 const Context& ctx, const Streams& io) {
  // Works on a copy, so the help flag can be added without touching the shared command table.
  std::vector<Flag> defs = cmd.flags;
  defs.push_back(HelpFlag());
  Result<ParsedFlags> parsed = ParseFlags(defs, args);
  if (!parsed.ok()) {
    io.out("Incorrect Usage: " + parsed.error().message() + "\n\n");
    io.out(CommandHelp(app, cmd, true));
    return parsed.error();
  }
  // Tested before any dispatch, so asking for help never runs the command's action.
  if (parsed->values[HelpFlag().name] == "true") {
    io.out(CommandHelp(app, cmd, true));
    return Error();
  }
  // Compares addresses, not names: an application command that is itself called "help" still runs
  // its own action.
  if (&cmd == &HelpCommand()) return ShowHelp(app, parsed->rest, io);

  HandlerContext hc;
  hc.ctx = ctx;
  hc.flags = std::move(parsed->values);
  // The help flag was added above for parsing only; the handler sees just the flags its command
  // defines.
  hc.flags.erase(HelpFlag().name);
  hc.args = std::move(parsed->rest);
  // Calling an empty std::function would throw, so a command without an action counts as success.
  if (!cmd.action) return Error();
  return cmd.action(hc);
}

}  // namespace

Streams StdStreams() {
  return Streams{
      [](std::string_view s) { platform::Write(platform::Stream::kStdout, s); },
      [](std::string_view s) { platform::Write(platform::Stream::kStderr, s); },
  };
}

Error RunApp(const App& app, const std::vector<std::string>& args, const Context& ctx,
             const Streams& io) {
  // Only the help flag is defined at this level; a command's own flags are parsed later, in
  // RunCommand.
  Result<ParsedFlags> top = ParseFlags({HelpFlag()}, args);
  if (!top.ok()) {
    io.out("Incorrect Usage. " + top.error().message() + "\n\n");
    io.out(AppHelp(app));
    return top.error();
  }
  if (top->values[HelpFlag().name] == "true" || top->rest.empty()) {
    io.out(AppHelp(app));
    return Error();
  }
  const std::string& name = top->rest[0];
  const Command* cmd = FindCommand(app, name);
  // A first word that names no command is read as a help request for it.
  if (!cmd) return NoHelpTopic(name);
  // Drops the command name: "help", "copy" runs the help command with "copy" as its one argument.
  std::vector<std::string> rest(top->rest.begin() + 1, top->rest.end());
  return RunCommand(app, *cmd, rest, ctx, io);
}

int Execute(const App& app, const std::vector<std::string>& args, const Context& ctx,
            const Streams& io) {
  Error err = RunApp(app, args, ctx, io);
  if (err.ok()) return 0;
  // As walks the cause chain, so an exit status survives wrapping, while the text printed is that
  // of the outermost error.
  if (const ExitCode* exit = err.As<ExitCode>()) {
    if (!err.message().empty()) io.err(err.message() + "\n");
    return exit->code;
  }
  if (Logger* log = FromContext(ctx)) {
    log->Logf("Error - %s\n", err.message());
  } else {
    // This path writes straight to the stream, so control characters are escaped here first.
    io.out("Error - " + EscapeControls(err.message()) + "\n\n");
  }
  return 1;
}

}  // namespace corvane::cli
