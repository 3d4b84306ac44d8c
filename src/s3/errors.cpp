/*
 * Builds error values whose display text is composed once, at creation, while the code, the cause
 * and any reply details travel beside it as data. Both constructors format through one helper, and
 * the lookups read the structured parts, so callers never parse the text.
 */
#include "s3/errors.h"

#include <memory>

#include "base/context.h"
#include "base/terminal_text.h"

namespace corvane::s3 {

namespace {

// An empty `extra` or an ok `cause` adds no line, so a bare error stays "code: message".
std::string Text(std::string_view code, std::string_view message, std::string_view extra,
                 const Error& cause) {
  std::string out;
  out.append(code).append(": ").append(message);
  if (!extra.empty()) out.append("\n\t").append(extra);
  // For causes built here, the message already includes their own causes, so one level is enough.
  if (!cause.ok()) out.append("\ncaused by: ").append(cause.message());
  return out;
}

}  // namespace

Error NewError(std::string_view code, std::string_view message, const Error& cause) {
  return Error::WithCode(std::string(code), Text(code, message, "", cause), cause);
}

Error NewRequestFailure(std::string_view code, std::string_view message, int status,
                        std::string_view request_id, std::string_view host_id,
                        const Error& cause) {
  // The detail keeps the reply's strings raw; only the displayed text is escaped.
  auto detail = std::make_shared<RequestFailure>();
  detail->status = status;
  detail->request_id = std::string(request_id);
  detail->host_id = std::string(host_id);
  detail->message = std::string(message);
  // Everything here but the status comes from the peer's reply: a line feed
  // in it must not start a line that looks like the program's own.
  std::string line = "status code: " + std::to_string(status) + ", request id: " +
                     EscapeValue(request_id) + ", host id: " + EscapeValue(host_id);
  // The code is also stored unescaped, so HasCode compares against what the store sent.
  return Error::WithCodeAndDetail(
      std::string(code), Text(EscapeValue(code), EscapeValue(message), line, cause),
      std::move(detail), cause);
}

int StatusCode(const Error& err) {
  const RequestFailure* f = err.As<RequestFailure>();
  return f ? f->status : 0;
}

std::string ErrorCode(const Error& err) { return err.code(); }

bool HasCode(const Error& err, std::string_view code) {
  // An empty code matches nothing, not even an error whose own code is empty.
  if (code.empty()) return false;
  for (Error e = err; !e.ok(); e = e.cause()) {
    if (e.own_code() == code) return true;
  }
  return false;
}

Error RequestCanceled() {
  return NewError("RequestCanceled", "request context canceled", ContextCanceled());
}

Error NoCredentialProviders() {
  return NewError("NoCredentialProviders", kNoCredentialProvidersMessage);
}

}  // namespace corvane::s3
