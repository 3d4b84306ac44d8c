// HTTPError: a control-service reply whose status is outside 200 to 299.
//
// It travels as the detail of an Error whose message is Error() and whose
// cause is the one shared status sentinel ("http error"), so any error chain
// can be asked `err.Is(ErrHttpStatus())` and `err.As<HTTPError>()`.
//
// Thread-safety: immutable once built; safe to read from any thread.
#pragma once

#include <string>

#include "base/error.h"
#include "net/http.h"
#include "remote/json_doc.h"

namespace corvane::remote {

/// The status error sentinel; its text is "http error".
const corvane::Error& ErrHttpStatus();

struct HTTPError : ErrorDetail {
  /// The reply as received (status, headers, final URL after redirects).
  net::Response Response;
  /// The method and URL of the request that produced the reply, the URL
  /// with the session value masked.
  std::string Method;
  std::string Url;
  int StatusCode = 0;
  /// Always ErrHttpStatus().
  corvane::Error Err;
  /// The whole reply body; empty when it was empty or could not be read.
  std::string Raw;

  /// "METHOD URL: STATUS" and, when Raw is not empty, " - " and Raw.
  std::string Error() const;
  /// Err.
  corvane::Error Unwrap() const { return Err; }
  /// Reads Raw as a JSON document into `fields` (json_doc.h rules).
  corvane::Error Unmarshal(std::string_view type_name, const std::vector<JsonField>& fields) const;

  /// This HTTPError as an error value: message Error(), cause Err, detail a
  /// copy of this record.
  corvane::Error AsError() const;
};

}  // namespace corvane::remote
