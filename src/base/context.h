// The run context: cancellation, the run's logger and the application
// metadata, handed to every handler and every blocking operation.
//
// A Context is a cheap handle to shared state. Cancelling a context cancels
// every context derived from it (WithCancel), never its parent.
//
// Thread-safety: all methods are safe to call from any thread. The logger and
// metadata are set before the handlers run and are read-only afterwards.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace corvane {

class Logger;

/// The sentinel that a cancelled context reports ("context canceled").
const Error& ContextCanceled();

class Context {
 public:
  /// A fresh, live root context with no logger and no metadata.
  Context();

  /// A child context: cancelled when this one is, or by its own Cancel().
  /// It shares the logger and metadata.
  Context WithCancel() const;

  /// Cancels this context and every context derived from it. Idempotent.
  void Cancel() const;

  /// A context for work that must still finish when this one is cancelled
  /// (closing at a peer what the cancelled work had opened there): it is
  /// cancelled only `grace` after this one is, or at once when Abandon is
  /// called on any context of the same root. Contexts derived from it keep
  /// its time limit. Shares the logger and metadata.
  Context WithGrace(std::chrono::nanoseconds grace) const;

  /// Cancels this context and every context given grace under its root (a
  /// second interrupt: the user will not wait for the clean-up). Idempotent.
  void Abandon() const;

  /// For a context given grace (and those derived from it): the time its
  /// grace ends, the far future while the context it came from runs on.
  /// Nullopt for other contexts. A blocking call that wakes only on
  /// cancellation checks `cancelled()` at least this often instead.
  std::optional<std::chrono::steady_clock::time_point> deadline() const;

  /// True once cancelled, or once a grace has run out.
  bool cancelled() const;
  /// ContextCanceled() once cancelled, ok before.
  Error Err() const;
  std::stop_token token() const;

  /// Waits for `d` or until cancellation (or the end of a grace), whichever
  /// comes first. Returns false when the wait ended because the context was
  /// cancelled.
  bool SleepFor(std::chrono::nanoseconds d) const;

  /// The run's logger (never null in the program's own run context).
  Logger* logger() const;
  void set_logger(Logger* logger) const;

  /// Application metadata: "name", "version", "commit", "date".
  const std::map<std::string, std::string>& metadata() const;
  void set_metadata(std::map<std::string, std::string> md) const;
  /// The value under `key`, or "" when absent.
  std::string Metadata(const std::string& key) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

/// Logger accessors under the names the rest of the program uses.
inline Context ToContext(const Context& ctx, Logger* logger) {
  ctx.set_logger(logger);
  return ctx;
}
inline Logger* FromContext(const Context& ctx) { return ctx.logger(); }

}  // namespace corvane
