// Error values. Every fallible operation returns an Error (or a Result<T>)
// instead of throwing. An Error is either ok (no failure) or carries:
//   - a message, the full text the user sees;
//   - an optional cause, kept attached so callers can ask whether a chain
//     holds a given sentinel (Is) or a given detail type (As);
//   - an optional S3 error code (object-store errors are tested by code only);
//   - an optional typed detail (an HTTP status error, an S3 request error...).
//
// Thread-safety: Error is an immutable value with shared, reference-counted
// state; copies may be used from any thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

/// Base of typed error details that a module attaches to an Error (for
/// example an HTTP reply's status and body). Retrieved with Error::As<T>().
struct ErrorDetail {
  virtual ~ErrorDetail() = default;
};

class Error {
 public:
  /// The ok value: no failure.
  Error() = default;

  /// A new failure with `message` and nothing attached.
  static Error New(std::string message);

  /// Wraps `cause` as "<prefix>: <cause message>", keeping the cause attached.
  /// Wrapping an ok error gives an ok error.
  static Error Wrap(std::string_view prefix, const Error& cause);

  /// A failure with a message of the caller's own making and `cause` attached
  /// (for texts where the cause's message is not simply appended).
  static Error WithCause(std::string message, const Error& cause);

  /// A failure that carries an S3 error code.
  static Error WithCode(std::string code, std::string message,
                        const Error& cause = Error());

  /// A failure that carries an S3 error code and a typed detail (the reply's
  /// status and identifiers of a failed object-store request).
  static Error WithCodeAndDetail(std::string code, std::string message,
                                 std::shared_ptr<const ErrorDetail> detail,
                                 const Error& cause = Error());

  /// A failure with a typed detail attached.
  static Error WithDetail(std::string message,
                          std::shared_ptr<const ErrorDetail> detail,
                          const Error& cause = Error());

  bool ok() const { return rep_ == nullptr; }
  explicit operator bool() const { return rep_ != nullptr; }  // true on failure

  /// The message; empty for ok.
  const std::string& message() const;
  /// The attached cause; ok when there is none.
  Error cause() const;
  /// The S3 error code of this error, or of the nearest error in its cause
  /// chain that has one; empty when none does.
  std::string code() const;
  /// The S3 error code of this error alone.
  const std::string& own_code() const;

  /// True when this error or any error in its cause chain is `sentinel`
  /// (the same error value, not merely the same text).
  bool Is(const Error& sentinel) const;

  /// The first detail of type T along the chain, or nullptr.
  template <typename T>
  const T* As() const {
    for (const Rep* r = rep_.get(); r; r = r->cause.get()) {
      if (auto* d = dynamic_cast<const T*>(r->detail.get())) return d;
    }
    return nullptr;
  }

  /// The detail of this error alone, without walking the chain.
  const ErrorDetail* detail() const { return rep_ ? rep_->detail.get() : nullptr; }

 private:
  struct Rep {
    std::string message;
    std::string code;
    std::shared_ptr<const Rep> cause;
    std::shared_ptr<const ErrorDetail> detail;
  };
  explicit Error(std::shared_ptr<const Rep> rep) : rep_(std::move(rep)) {}
  std::shared_ptr<const Rep> rep_;
};

namespace detail {
/// Writes why a Result has no value (the error's message, its control
/// characters escaped) on standard error and aborts the process.
[[noreturn, gnu::cold]] void ResultHasNoValue(const Error& err);
}  // namespace detail

/// A value or an error. `ok()` tells which. Reaching for the value of a
/// Result that has none (`value()`, `*`, `->` on an error, or on a Result
/// made from an ok Error) is a fault in the caller: it prints the error's
/// message and aborts, in every build type, rather than read what is not
/// there. The check is one test of a flag already in hand.
template <typename T>
class Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  Result(Error err) : err_(std::move(err)) {}    // NOLINT: implicit by design
  bool ok() const { return err_.ok(); }
  const Error& error() const { return err_; }
  T& value() & { return Checked(); }
  const T& value() const& { return Checked(); }
  T&& value() && { return std::move(Checked()); }
  T* operator->() { return &Checked(); }
  const T* operator->() const { return &Checked(); }
  T& operator*() { return Checked(); }
  const T& operator*() const { return Checked(); }

 private:
  T& Checked() {
    if (!value_.has_value()) [[unlikely]] detail::ResultHasNoValue(err_);
    return *value_;
  }
  const T& Checked() const {
    if (!value_.has_value()) [[unlikely]] detail::ResultHasNoValue(err_);
    return *value_;
  }

  std::optional<T> value_;
  Error err_;
};

}  // namespace corvane
