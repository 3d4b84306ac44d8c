/*
 * Runs whole argument vectors through Execute against a small command table and compares the
 * results with fixed text. TestApp builds that table from handlers that record their call and
 * return a preset result; RunArgs connects it to string-collecting streams, a logger and a
 * context, and hands back output, exit status and recorded calls as one Outcome. The tests then
 * follow the ways through Execute: help and usage errors that stop before a handler, arguments
 * that reach one, and handler errors turned into a status. Log prefixes carry the time, so they
 * are masked before comparing.
 */
#include "cli/app.h"

#include <regex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/exit_code.h"
#include "console/logger.h"
#include "hostile_texts.h"

namespace corvane::cli {
namespace {

// Compared byte for byte, so trailing blanks count: `download` is followed by two spaces where its
// usage text would stand, and the last line holds three. The `help, h` row has no entry in
// TestApp's table; it comes from the code under test.
const char kAppHelp[] =
    "NAME:\n"
    "   corvane-cli - corvane-cli\n"
    "\n"
    "USAGE:\n"
    "   corvane-cli [global options] command [command options] [arguments...]\n"
    "\n"
    "COMMANDS:\n"
    "   upload    upload <file/dir>\n"
    "   download  \n"
    "   update    \n"
    "   version   \n"
    "   help, h   Shows a list of commands or help for one command\n"
    "\n"
    "GLOBAL OPTIONS:\n"
    "   --help, -h  show help (default: false)\n"
    "   \n";

// Reached through `help upload`. The command declares no flags, so there is neither an OPTIONS
// part nor `[command options]` in the usage line.
const char kUploadHelp[] =
    "NAME:\n"
    "   corvane-cli upload - upload <file/dir>\n"
    "\n"
    "USAGE:\n"
    "   corvane-cli upload [arguments...]\n";

// Reached through `upload --help` and after a bad flag to `upload`. Here the help flag itself is
// listed, which brings in the OPTIONS part that kUploadHelp lacks.
const char kUploadHelpWithFlag[] =
    "NAME:\n"
    "   corvane-cli upload - upload <file/dir>\n"
    "\n"
    "USAGE:\n"
    "   corvane-cli upload [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --help, -h  show help (default: false)\n"
    "   \n";

// `version` has no usage text, so its NAME line ends after the name, without a dash.
const char kVersionHelpWithFlag[] =
    "NAME:\n"
    "   corvane-cli version\n"
    "\n"
    "USAGE:\n"
    "   corvane-cli version [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --help, -h  show help (default: false)\n"
    "   \n";

// The same whichever way it is reached: `update` has flags of its own, and
// the help flag is never listed among them.
const char kUpdateHelp[] =
    "NAME:\n"
    "   corvane-cli update\n"
    "\n"
    "USAGE:\n"
    "   corvane-cli update [command options] [arguments...]\n"
    "\n"
    "OPTIONS:\n"
    "   --channel value  stable,unstable (default: \"stable\")\n"
    "   --check          (default: false)\n"
    "   --debug          (default: false)\n"
    "   \n";

// The usage line ends in `[command]` here, where the other commands show `[arguments...]`.
const char kHelpHelp[] =
    "NAME:\n"
    "   corvane-cli help - Shows a list of commands or help for one command\n"
    "\n"
    "USAGE:\n"
    "   corvane-cli help [command]\n";

const char kHelpHelpWithFlag[] =
    "NAME:\n"
    "   corvane-cli help - Shows a list of commands or help for one command\n"
    "\n"
    "USAGE:\n"
    "   corvane-cli help [command options] [command]\n"
    "\n"
    "OPTIONS:\n"
    "   --help, -h  show help (default: false)\n"
    "   \n";

struct Call {
  std::string command;
  // Values are text, booleans included ("true", "false"), with defaults filled in for flags that
  // were not given.
  std::map<std::string, std::string> flags;
  std::vector<std::string> args;
};

// The program's command table with handlers that record their call and
// return `result`.
App TestApp(std::vector<Call>* calls, const Error* result) {
  // Makes one handler per command name. The name is copied into the handler, but `calls` and
  // `result` stay pointers, so both must outlive the App's last run; `result` is read when the
  // handler runs, not when the table is built.
  auto recorder = [calls, result](std::string name) {
    return [calls, result, name](const HandlerContext& c) {
      calls->push_back({name, c.flags, c.args});
      return *result;
    };
  };
  App app;
  app.name = "corvane-cli";
  app.usage = "corvane-cli";
  Command upload;
  upload.name = "upload";
  upload.usage = "upload <file/dir>";
  upload.action = recorder("upload");
  Command download;
  download.name = "download";
  download.action = recorder("download");
  Command update;
  update.name = "update";
  // The order is that of the OPTIONS part in kUpdateHelp. A string flag is shown there with a
  // `value` placeholder and a quoted default, a boolean with neither.
  update.flags = {
      {"channel", FlagKind::kString, "stable", "stable,unstable", {}},
      {"check", FlagKind::kBool, "false", "", {}},
      {"debug", FlagKind::kBool, "false", "", {}},
  };
  update.action = recorder("update");
  Command version;
  version.name = "version";
  version.action = recorder("version");
  // The commands are copied in, so they must be complete by this point. Their order is the order
  // of the COMMANDS list in kAppHelp.
  app.commands = {upload, download, update, version};
  return app;
}

// Log lines carry the wall clock; tests see "[T] " in place of the prefix.
std::string MaskLogPrefix(const std::string& s) {
  // Turns "[09:05:07.042] [00.50s] " into "[T] ". The elapsed part matches only while it is shown
  // in seconds; a prefix such as "[01.50m]" would be left as it is and the comparison would fail.
  static const std::regex prefix(R"(\[\d\d:\d\d:\d\d\.\d{3}\] \[\d\d\.\d\ds\] )");
  return std::regex_replace(s, prefix, "[T] ");
}

struct Outcome {
  std::string out, err;
  int status = -1;
  std::vector<Call> calls;
};

// The default Error() is success. `result` and `o.calls` are locals that the handlers reach by
// pointer, which holds because Execute finishes before this returns.
Outcome RunArgs(const std::vector<std::string>& args, Error result = Error()) {
  Outcome o;
  App app = TestApp(&o.calls, &result);
  Streams io{[&](std::string_view s) { o.out += s; }, [&](std::string_view s) { o.err += s; }};
  // Writes to the same string as the output stream, so help screens and log lines keep the order
  // in which they were written; UsageError depends on that.
  Logger logger(Logger::Clock::now(), [&](std::string_view s) { o.out += s; });
  Context ctx = Context().WithCancel();
  // Attaching the logger is what gives error lines their time prefix. With a bare Context the line
  // starts at "Error - ".
  ToContext(ctx, &logger);
  o.status = Execute(app, args, ctx, io);
  o.out = MaskLogPrefix(o.out);
  return o;
}

// What the `update` handler receives when no flag is given: the three flags are present even then.
const std::map<std::string, std::string> kUpdateDefaults = {
    {"channel", "stable"}, {"check", "false"}, {"debug", "false"}};

// The message appears twice: after `head`, above the screen, and again in the log line below it.
// `head` is "Incorrect Usage." for flags before a command and "Incorrect Usage:" for a command's
// own flags.
std::string UsageError(const std::string& head, const std::string& msg, const std::string& screen) {
  return head + " " + msg + "\n\n" + screen + "[T] Error - " + msg + "\n\n";
}

// Argument vectors that show help or report usage errors, never calling a
// handler.
TEST(AppTest, HelpAndUsageErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err;
    int status;
  };
  const std::string app = kAppHelp;
  // Three outcomes are told apart: a help screen on standard output with status 0, an unknown
  // topic on standard error with status 3, and a bad flag on standard output with status 1.
  // Messages name a flag with one dash however it was typed, so `--version` is reported as
  // `-version`. After `--` a word is taken as a command name, hence "No help topic for '--help'".
  // A bad boolean value is quoted with escapes: the byte 0xff becomes \xff, while the valid UTF-8
  // pair c3 a9 is kept.
  const Case cases[] = {
      {{}, app, "", 0},
      {{"-h"}, app, "", 0},
      {{"--help"}, app, "", 0},
      {{"-help"}, app, "", 0},
      {{"--h"}, app, "", 0},
      {{"help"}, app, "", 0},
      {{"h"}, app, "", 0},
      {{"-h", "upload", "file"}, app, "", 0},  // the command after -h is ignored
      {{"--help=true"}, app, "", 0},
      {{"--help=0"}, app, "", 0},  // no command: the application screen anyway
      {{"--"}, app, "", 0},
      {{"help", "upload"}, kUploadHelp, "", 0},
      {{"h", "upload", "extra", "words"}, kUploadHelp, "", 0},
      {{"help", "update"}, kUpdateHelp, "", 0},
      {{"help", "help"}, kHelpHelp, "", 0},
      {{"help", "h"}, kHelpHelp, "", 0},
      {{"upload", "--help"}, kUploadHelpWithFlag, "", 0},
      {{"upload", "-h", "file"}, kUploadHelpWithFlag, "", 0},
      {{"version", "--help"}, kVersionHelpWithFlag, "", 0},
      {{"update", "-h"}, kUpdateHelp, "", 0},
      {{"update", "--channel=beta", "--help"}, kUpdateHelp, "", 0},
      {{"help", "-h"}, kHelpHelpWithFlag, "", 0},
      {{"help", "frobnicate"}, "", "No help topic for 'frobnicate'\n", 3},
      {{"frobnicate"}, "", "No help topic for 'frobnicate'\n", 3},
      {{"frobnicate", "--help"}, "", "No help topic for 'frobnicate'\n", 3},
      {{"help", "-"}, "", "No help topic for '-'\n", 3},
      {{"-"}, "", "No help topic for '-'\n", 3},
      {{""}, "", "No help topic for ''\n", 3},
      {{"\xff\xfe"}, "", "No help topic for '\xff\xfe'\n", 3},
      {{"--", "--help"}, "", "No help topic for '--help'\n", 3},
      {{"--version"}, UsageError("Incorrect Usage.", "flag provided but not defined: -version", app), "", 1},
      {{"-x=1", "upload"}, UsageError("Incorrect Usage.", "flag provided but not defined: -x", app), "", 1},
      {{"---x"}, UsageError("Incorrect Usage.", "bad flag syntax: ---x", app), "", 1},
      {{"-=x"}, UsageError("Incorrect Usage.", "bad flag syntax: -=x", app), "", 1},
      {{"--=x"}, UsageError("Incorrect Usage.", "bad flag syntax: --=x", app), "", 1},
      {{"-h=maybe"},
       UsageError("Incorrect Usage.", "invalid boolean value \"maybe\" for -h: parse error", app), "", 1},
      {{"update", "--channel"},
       UsageError("Incorrect Usage:", "flag needs an argument: -channel", kUpdateHelp), "", 1},
      {{"update", "--nope"},
       UsageError("Incorrect Usage:", "flag provided but not defined: -nope", kUpdateHelp), "", 1},
      {{"update", "--check=yes"},
       UsageError("Incorrect Usage:", "invalid boolean value \"yes\" for -check: parse error",
                  kUpdateHelp),
       "", 1},
      {{"update", "-debug=\"a\\b\"\n\x01\xff\xc3\xa9"},
       UsageError("Incorrect Usage:",
                  "invalid boolean value \"\\\"a\\\\b\\\"\\n\\x01\\xff\xc3\xa9\" for -debug: parse error",
                  kUpdateHelp),
       "", 1},
      {{"update", "---channel"}, UsageError("Incorrect Usage:", "bad flag syntax: ---channel", kUpdateHelp), "", 1},
      {{"upload", "--version"},
       UsageError("Incorrect Usage:", "flag provided but not defined: -version", kUploadHelpWithFlag), "", 1},
      {{"version", "-=x"}, UsageError("Incorrect Usage:", "bad flag syntax: -=x", kVersionHelpWithFlag), "", 1},
      {{"help", "--bogus"},
       UsageError("Incorrect Usage:", "flag provided but not defined: -bogus", kHelpHelpWithFlag), "", 1},
  };
  for (const Case& c : cases) {
    std::string name = ::testing::PrintToString(c.args);
    Outcome o = RunArgs(c.args);
    EXPECT_EQ(o.out, c.out) << name;
    EXPECT_EQ(o.err, c.err) << name;
    EXPECT_EQ(o.status, c.status) << name;
    EXPECT_TRUE(o.calls.empty()) << name;
  }
}

// Argument vectors that reach a handler: which one, with which flags and
// positional arguments.
TEST(AppTest, HandlerReceivesFlagsAndArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string command;
    std::map<std::string, std::string> flags;
    std::vector<std::string> positional;
  };
  // Lays the given values over a copy of the defaults: update({{"debug", "true"}}) still expects
  // channel "stable" and check "false".
  auto update = [](std::map<std::string, std::string> given) {
    auto m = kUpdateDefaults;
    for (auto& [k, v] : given) m[k] = v;
    return m;
  };
  // Flag parsing stops at the first positional word, so in `upload file --help` the last word goes
  // to the handler. A `--` also ends the flags and is itself dropped, while a lone `-` is an
  // ordinary argument. A string flag takes the next word whatever it looks like: `--channel
  // --check` sets channel to "--check" and leaves check "false". Booleans arrive normalized, T and
  // 1 as "true" and 0 as "false", and of a repeated flag the last value wins.
  const Case cases[] = {
      {{"upload", "dir"}, "upload", {}, {"dir"}},
      {{"upload", "file", "--help"}, "upload", {}, {"file", "--help"}},
      {{"upload", "--", "--help", "-x"}, "upload", {}, {"--help", "-x"}},
      {{"upload", "-"}, "upload", {}, {"-"}},
      {{"upload", "", "x"}, "upload", {}, {"", "x"}},
      {{"upload", "\xff"}, "upload", {}, {"\xff"}},
      {{"--", "upload", "a"}, "upload", {}, {"a"}},
      {{"--help=false", "download"}, "download", {}, {}},
      {{"-h=F", "download", "name"}, "download", {}, {"name"}},
      {{"version", "extra", "words"}, "version", {}, {"extra", "words"}},
      {{"update"}, "update", update({}), {}},
      {{"update", "--channel=unstable", "-check", "x"}, "update",
       update({{"channel", "unstable"}, {"check", "true"}}), {"x"}},
      {{"update", "-channel", "beta", "--debug=T", "--check=0"}, "update",
       update({{"channel", "beta"}, {"debug", "true"}}), {}},
      {{"update", "--channel", "--check"}, "update", update({{"channel", "--check"}}), {}},
      {{"update", "--channel="}, "update", update({{"channel", ""}}), {}},
      {{"update", "--channel=a=b", "--channel", "last"}, "update", update({{"channel", "last"}}), {}},
      {{"update", "--help=false", "-debug=1", "--", "-check"}, "update",
       update({{"debug", "true"}}), {"-check"}},
  };
  for (const Case& c : cases) {
    std::string name = ::testing::PrintToString(c.args);
    Outcome o = RunArgs(c.args);
    EXPECT_EQ(o.out, "") << name;
    EXPECT_EQ(o.err, "") << name;
    EXPECT_EQ(o.status, 0) << name;
    // Stops the test here on failure, since the lines below index calls[0].
    ASSERT_EQ(o.calls.size(), 1u) << name;
    EXPECT_EQ(o.calls[0].command, c.command) << name;
    EXPECT_EQ(o.calls[0].flags, c.flags) << name;
    EXPECT_EQ(o.calls[0].args, c.positional) << name;
  }
}

TEST(AppTest, HandlerErrorsBecomeOneErrorLineOrTheirOwnStatus) {
  struct Case {
    Error result;
    std::string out, err;
    int status;
  };
  // A plain error becomes a log line on standard output with status 1. An ExitError writes its
  // text to standard error and sets its own status, with nothing written when the text is empty.
  // Wrapping keeps the status: "copy" around ExitError("limit", 4) prints "copy: limit" and still
  // exits with 4.
  const Case cases[] = {
      {Error::New("invalid token: bad"), "[T] Error - invalid token: bad\n\n", "", 1},
      // A message with its own line end leaves two empty lines.
      {Error::New("boom\n"), "[T] Error - boom\n\n\n", "", 1},
      {Error::New("100% done"), "[T] Error - 100% done\n\n", "", 1},
      {ExitError("too many open files", 1), "", "too many open files\n", 1},
      {ExitError("", 2), "", "", 2},
      {Error::Wrap("copy", ExitError("limit", 4)), "", "copy: limit\n", 4},
  };
  for (const Case& c : cases) {
    Outcome o = RunArgs({"download"}, c.result);
    EXPECT_EQ(o.out, c.out) << c.result.message();
    EXPECT_EQ(o.err, c.err) << c.result.message();
    EXPECT_EQ(o.status, c.status) << c.result.message();
    EXPECT_EQ(o.calls.size(), 1u);
  }
}

TEST(AppTest, ErrorLineWritesControlCharactersAsEscapes) {
  for (const auto& c : testing::kHostileTexts) {
    // Through the logger, and straight to standard output when the run
    // context carries none.
    Outcome o = RunArgs({"download"}, Error::New("1 error occurred:\n\t* " + c.raw + "\n\n"));
    // Four line ends: two belong to the message and two are added after it. The message's own line
    // feeds and tab stay as they are; the control characters inside `raw` are what gets escaped.
    EXPECT_EQ(o.out, "[T] Error - 1 error occurred:\n\t* " + c.shown + "\n\n\n\n") << c.name;

    std::vector<Call> calls;
    Error result = Error::New("bad " + c.raw);
    // Set up by hand because RunArgs attaches a logger to its context.
    App app = TestApp(&calls, &result);
    std::string out, err;
    Streams io{[&](std::string_view s) { out += s; }, [&](std::string_view s) { err += s; }};
    EXPECT_EQ(Execute(app, {"download"}, Context(), io), 1);
    EXPECT_EQ(out, "Error - bad " + c.shown + "\n\n") << c.name;
  }
}

// Fills the context directly, without Execute. A missing name reads as an empty string or false,
// so the caller can't tell a missing flag from an empty or false one.
TEST(HandlerContextTest, LooksUpFlagsByName) {
  HandlerContext c;
  c.flags = {{"channel", "beta"}, {"check", "true"}, {"debug", "false"}};
  EXPECT_EQ(c.String("channel"), "beta");
  EXPECT_EQ(c.String("missing"), "");
  EXPECT_TRUE(c.Bool("check"));
  EXPECT_FALSE(c.Bool("debug"));
  EXPECT_FALSE(c.Bool("missing"));
}

}  // namespace
}  // namespace corvane::cli
