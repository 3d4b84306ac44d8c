// Interactive input from the console behind standard input, for prompts that
// must not echo what is typed (the access token). The terminal's mode is
// changed only for the life of one call or object and is always put back.
//
// Thread-safety: one prompt at a time; RawConsole must be used by one thread.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace corvane::platform {

/// True when standard input is an interactive console.
bool StdinIsConsole();

/// The console behind standard input in raw mode (no echo, no line editing,
/// Ctrl+C delivered as a byte rather than a signal) until destroyed.
class RawConsole {
 public:
  /// Switches the console to raw mode. Fails when standard input is not a
  /// console or its mode cannot be changed.
  static Result<std::unique_ptr<RawConsole>> Open();
  /// Puts the saved mode back.
  ~RawConsole();
  RawConsole(const RawConsole&) = delete;
  RawConsole& operator=(const RawConsole&) = delete;

  /// Waits up to `timeout` for input and gives the bytes available (empty
  /// on time-out). Fails with "EOF" when input has ended.
  Result<std::string> Read(std::chrono::milliseconds timeout);

 private:
  struct Saved;
  explicit RawConsole(std::unique_ptr<Saved> saved);
  std::unique_ptr<Saved> saved_;
};

/// Reads one line from the console behind standard input with echo off and
/// gives it without its line end. Ends early with ctx's error when `ctx` is
/// cancelled. Fails when standard input is not a console.
Result<std::string> ReadSecretLine(const Context& ctx);

}  // namespace corvane::platform
