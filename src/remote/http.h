// The control-service client: one JSON-over-HTTP POST per call.
//
// Request tracing (token `debug` on) goes straight to stdout, without the
// logger's prefix: "==> url: URL", the request body dumped as YAML,
// "resp.statuscode: N", and the decoded reply dumped as YAML. The session
// value is masked in every URL shown there and in error texts, while the
// request itself carries the real value.
//
// Thread-safety: DoHttp may be called from any thread, one request per call;
// the command uses it from its own thread only.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "net/client.h"
#include "remote/json_doc.h"
#include "remote/remote.h"

namespace corvane::remote {

/// A record a reply can be read into and the tracing can show.
class JsonRecord {
 public:
  virtual ~JsonRecord() = default;
  /// Reads `doc` (an object, or null which changes nothing) into the record.
  virtual Error ReadJson(const Json& doc) = 0;
  /// The record as the tracing shows it, secrets masked.
  virtual nlohmann::json TracedJson() const = 0;
};

/// Where a 2xx reply goes: decoded into `record`, or copied raw into `raw`,
/// or (neither) not read at all.
struct ReplyTarget {
  JsonRecord* record = nullptr;
  std::string* raw = nullptr;
};

/// POSTs to `url` for `remote` and interprets the reply.
///  - appends "platform_authd_session_id=<Sid>" (after "?" or "&") when Sid
///    is set and the URL does not mention the parameter yet;
///  - `body`, when given, is sent as compact JSON with sorted keys and a final
///    line feed, with "Content-Type: application/json"; no body, no header;
///  - follows up to 10 redirects, gives up connecting after 30 s, takes
///    proxies from the environment; no overall time-out;
///  - a 2xx reply is decoded into `target` (first JSON value only; an empty
///    body changes nothing).
/// Errors: the context's own error when it was cancelled; "failed to send
/// request: Post \"URL\": cause"; "error in response: " wrapping an HTTPError;
/// "failed to decode response body: ..."; "failed to encode request body:
/// ..."; "failed to create request: ...".
Error DoHttp(const Context& ctx, const Remote& remote, const std::string& url,
             const nlohmann::json* body, ReplyTarget target = {});

/// Nothing for a status from 200 to 299; otherwise the HTTPError (unwrapping
/// to ErrHttpStatus()) for the request `method` `shown_url` with `raw` as
/// its body.
Error checkResponse(const net::Response& resp, std::string_view method,
                    std::string_view shown_url, std::string raw);

/// The tracing text of `value` under `label`: label, a space, the value as
/// YAML, a line feed. Empty when `value` is nullptr (no value).
std::string DumpText(std::string_view label, const nlohmann::json* value);

/// Writes DumpText to stdout.
void Dump(std::string_view label, const nlohmann::json* value);

/// The request URL after the session parameter rule above.
std::string WithSession(const std::string& url, const std::string& sid);

}  // namespace corvane::remote
