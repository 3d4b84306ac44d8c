// The token prompt: a one-line masked input on standard error, shown when
// CORVANE_AUTHCODE is empty.
//
//   ┃ Enter Token: ******▌
//
// One "*" per display cell of the typed text, a blinking cursor, a heavy bar
// on the left; the line is erased when the prompt ends. Enter accepts (an
// empty value too), Ctrl+C aborts with "user aborted", Tab and other
// navigation keys do nothing, Backspace and Ctrl+U edit. With TERM=dumb the
// prompt is a plain "Password: " line on stdout read without echo.
//
// Thread-safety: runs on the command's thread; one prompt at a time.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace corvane::remote {

/// Key presses as bytes, as a raw-mode terminal delivers them.
class KeySource {
 public:
  virtual ~KeySource() = default;
  /// The bytes typed, waiting at most `timeout`; empty on time-out.
  virtual Result<std::string> Read(std::chrono::milliseconds timeout) = 0;
};

/// Where the masked input draws.
struct PromptScreen {
  std::function<void(std::string_view)> write;  // the terminal (stderr)
  std::function<int()> width;                   // its width in columns
  bool color = true;                            // false under NO_COLOR
};

/// The error of a prompt ended with Ctrl+C ("user aborted").
const Error& ErrUserAborted();

/// Runs the masked input until Enter (gives the text typed), Ctrl+C
/// (ErrUserAborted), a read error, or the cancellation of `ctx` (its error).
Result<std::string> RunMaskedInput(const Context& ctx, KeySource& keys, const PromptScreen& screen);

/// Display cells of UTF-8 `text` (wide East Asian characters count two,
/// combining marks none).
int DisplayCells(std::string_view text);

/// Asks for the token on the console: the masked input, or the plain
/// "Password: " line when TERM is "dumb". Fails at once when standard input
/// is not a console.
Result<std::string> PromptToken(const Context& ctx);

}  // namespace corvane::remote
