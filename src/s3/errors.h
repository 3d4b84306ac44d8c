// Object-store error values: the S3 error code, the reply's status and
// identifiers, and the text form users see:
//   "<code>: <message>\n\tstatus code: <n>, request id: <id>, host id: <id>"
// followed by "\ncaused by: <cause>" when a cause is attached. Errors that
// never got a reply (a failed send, a cancelled request, missing credentials)
// have no status line.
//
// Thread-safety: pure functions over immutable values.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane::s3 {

/// The reply behind a failed request.
struct RequestFailure : ErrorDetail {
  int status = 0;
  std::string request_id;
  std::string host_id;
  std::string message;  // the message alone, without code and status line
};

/// An error with `code` and `message` and no reply: "code: message", plus
/// "\ncaused by: <cause>" when `cause` is a failure.
Error NewError(std::string_view code, std::string_view message, const Error& cause = Error());

/// An error for a reply with `status`: the full text form with the status
/// line; carries a RequestFailure detail.
Error NewRequestFailure(std::string_view code, std::string_view message, int status,
                        std::string_view request_id, std::string_view host_id,
                        const Error& cause = Error());

/// The status code of the reply behind `err`, or 0 when it had none.
int StatusCode(const Error& err);

/// The S3 error code that `err` carries (its nearest code along the cause
/// chain); empty when there is none.
std::string ErrorCode(const Error& err);

/// True when `err`, or any error it wraps (a multipart-upload failure wraps
/// the failure of its part), carries `code`.
bool HasCode(const Error& err, std::string_view code);

/// The error of a request cancelled through its context:
/// "RequestCanceled: request context canceled\ncaused by: context canceled".
Error RequestCanceled();

/// The error every signed request fails with when no source yields
/// credentials.
Error NoCredentialProviders();

inline constexpr std::string_view kNoCredentialProvidersMessage =
    "no valid providers in chain. Deprecated.\n"
    "\tFor verbose messaging see aws.Config.CredentialsChainVerboseErrors";

}  // namespace corvane::s3
