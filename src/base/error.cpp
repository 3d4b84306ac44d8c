#include "base/error.h"

#include <cstdio>
#include <cstdlib>

#include "base/terminal_text.h"

namespace corvane {

namespace {
// Gives message() and own_code() something to refer to when there is no Rep, since both return by
// reference.
const std::string kEmpty;
}

Error Error::New(std::string message) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  return Error(std::move(rep));
}

Error Error::Wrap(std::string_view prefix, const Error& cause) {
  // Without this test, wrapping ok would create a Rep and so turn success into a failure.
  if (cause.ok()) return Error();
  auto rep = std::make_shared<Rep>();
  rep->message.reserve(prefix.size() + 2 + cause.message().size());
  rep->message.append(prefix).append(": ").append(cause.message());
  rep->cause = cause.rep_;
  return Error(std::move(rep));
}

Error Error::WithCause(std::string message, const Error& cause) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  rep->cause = cause.rep_;
  return Error(std::move(rep));
}

Error Error::WithCode(std::string code, std::string message, const Error& cause) {
  auto rep = std::make_shared<Rep>();
  rep->code = std::move(code);
  rep->message = std::move(message);
  rep->cause = cause.rep_;
  return Error(std::move(rep));
}

Error Error::WithCodeAndDetail(std::string code, std::string message,
                               std::shared_ptr<const ErrorDetail> detail, const Error& cause) {
  auto rep = std::make_shared<Rep>();
  rep->code = std::move(code);
  rep->message = std::move(message);
  rep->detail = std::move(detail);
  rep->cause = cause.rep_;
  return Error(std::move(rep));
}

Error Error::WithDetail(std::string message, std::shared_ptr<const ErrorDetail> detail,
                        const Error& cause) {
  auto rep = std::make_shared<Rep>();
  rep->message = std::move(message);
  rep->detail = std::move(detail);
  rep->cause = cause.rep_;
  return Error(std::move(rep));
}

const std::string& Error::message() const { return rep_ ? rep_->message : kEmpty; }

Error Error::cause() const { return rep_ ? Error(rep_->cause) : Error(); }

const std::string& Error::own_code() const { return rep_ ? rep_->code : kEmpty; }

std::string Error::code() const {
  // The outermost code wins: an error without a code over a cause with "NoSuchKey" reports
  // "NoSuchKey".
  for (const Rep* r = rep_.get(); r; r = r->cause.get()) {
    if (!r->code.empty()) return r->code;
  }
  return {};
}

bool Error::Is(const Error& sentinel) const {
  if (sentinel.ok()) return ok();
  for (const Rep* r = rep_.get(); r; r = r->cause.get()) {
    // Compares node addresses: copies of one Error match, two New calls with equal text do not.
    if (r == sentinel.rep_.get()) return true;
  }
  return false;
}

namespace detail {

void ResultHasNoValue(const Error& err) {
  // The base layer sits below the platform's streams, so the line goes out
  // through the C library's standard error; the process ends right after.
  const std::string line =
      err.ok() ? std::string("Result::value() on a Result with no value: it was made from an ok Error\n")
               : "Result::value() on an error: " + EscapeControls(err.message()) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

}  // namespace corvane
