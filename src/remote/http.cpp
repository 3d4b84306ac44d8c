/*
 * Sends one POST to the control service and turns the outcome into a filled target or a worded
 * error. DoHttp builds the request, collects the reply body through a size-limited sink, and then
 * judges in a fixed order: cancellation, failure to send, status, body. A broken-off body is
 * therefore remembered until the status has been checked. With token.Debug on, the same steps are
 * traced to stdout along the way.
 */
#include "remote/http.h"

#include "base/strings.h"
#include "base/terminal_text.h"
#include "net/url.h"
#include "platform/env.h"
#include "remote/httperr.h"
#include "remote/mask.h"
#include "remote/yaml_json.h"

namespace corvane::remote {

namespace {

constexpr int kMaxRedirects = 10;
constexpr std::chrono::seconds kConnectTimeout{30};
// The control service answers with small documents; a reply beyond this is
// refused instead of held in memory.
constexpr size_t kMaxReply = size_t{16} << 20;

// The tracing shows addresses and the service's replies: their control
// characters are written as escapes.
void Trace(std::string_view text) {
  platform::Write(platform::Stream::kStdout, EscapeControls(text));
}

}  // namespace

std::string WithSession(const std::string& url, const std::string& sid) {
  // The name is searched for in the whole URL, so one that already carries the parameter keeps its
  // own value. Otherwise "/a" gets "?" and "/a?x=1" gets "&" before it.
  if (sid.empty() || url.find(kSessionParam) != std::string::npos) return url;
  std::string out = url;
  out += url.find('?') == std::string::npos ? '?' : '&';
  out.append(kSessionParam).append("=").append(sid);
  return out;
}

Error checkResponse(const net::Response& resp, std::string_view method,
                    std::string_view shown_url, std::string raw) {
  if (resp.status >= 200 && resp.status <= 299) return Error();
  HTTPError e;
  e.Response = resp;
  e.Method = std::string(method);
  e.Url = std::string(shown_url);
  e.StatusCode = resp.status;
  e.Err = ErrHttpStatus();
  e.Raw = std::move(raw);
  return e.AsError();
}

std::string DumpText(std::string_view label, const nlohmann::json* value) {
  // nullptr means there was no value and prints nothing, whereas a JSON null still prints its
  // label.
  if (value == nullptr) return "";
  std::string yaml;
  try {
    yaml = JsonToYaml(*value);
  } catch (const std::exception&) {
    yaml.clear();  // the label alone, as the tracing never fails a request
  }
  std::string out(label);
  out.append(" ").append(yaml).append("\n");
  return out;
}

void Dump(std::string_view label, const nlohmann::json* value) {
  std::string text = DumpText(label, value);
  if (!text.empty()) Trace(text);
}

Error DoHttp(const Context& ctx, const Remote& remote, const std::string& url,
             const nlohmann::json* body, ReplyTarget target) {
  const TokenInfo& token = remote.GetToken();
  const std::string request_url = WithSession(url, token.Sid);
  // request_url carries the real session value and goes to the client; traces and error texts use
  // shown_url instead.
  const std::string shown_url = MaskSessionInUrl(request_url, token.Sid);

  net::Request req;
  req.method = "POST";
  req.url = request_url;
  req.max_redirects = kMaxRedirects;
  req.connect_timeout = kConnectTimeout;
  req.proxy_from_env = true;
  req.accept_gzip = true;
  std::string version = ctx.Metadata("version");
  req.user_agent = version.empty() ? "corvane-cli" : "corvane-cli/" + version;
  if (body != nullptr) {
    try {
      // The replace handler substitutes invalid UTF-8, which dump would otherwise answer with an
      // exception.
      req.body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } catch (const std::exception& e) {
      return Error::New(std::string("failed to encode request body: ") + e.what());
    }
    req.has_body = true;
    req.headers.push_back({"Content-Type", "application/json"});
  }

  if (token.Debug) {
    Trace("==> url: " + shown_url + "\n");
    Dump("==> req:\n", body);
  }

  // Building the request reads the address; one that does not parse is
  // never sent.
  Result<net::UrlParts> parsed = net::ParseUrl(request_url);
  if (!parsed.ok()) {
    return Error::WithCause(
        "failed to create request: parse \"" + shown_url + "\": " + parsed.error().message(),
        parsed.error());
  }
  const std::string scheme = AsciiLower(parsed->scheme);
  if (scheme != "http" && scheme != "https") {
    Error cause = Error::New("unsupported protocol scheme \"" + scheme + "\"");
    return Error::Wrap("failed to send request", net::UrlError("POST", shown_url, cause));
  }

  net::Response resp;
  std::string raw;
  bool body_started = false;
  net::BodySink sink = [&](const net::Response&, std::string_view chunk) -> Error {
    // Set before the size check, so an oversized reply counts as a body that broke off and not as
    // a request that failed to send.
    body_started = true;
    // Counted as decoded: a small compressed reply may unpack to any size.
    if (chunk.size() > kMaxReply - raw.size()) {
      return Error::New("reply body larger than " + std::to_string(kMaxReply >> 20) + " MiB");
    }
    // raw.size() stays at or below kMaxReply, so the subtraction above cannot wrap: with 10 bytes
    // of room left, a chunk of 10 is taken and one of 11 refused.
    raw.append(chunk);
    return Error();
  };
  Error sent = remote.http().Do(ctx, req, &resp, sink);
  Error read_failure;  // the reply arrived but its body broke off
  if (sent) {
    // Checked first, because a cancelled request also surfaces as a transport failure; the caller
    // gets the context's own error.
    if (ctx.cancelled()) return ctx.Err();
    if (sent.Is(ContextCanceled())) return sent;
    const auto* transport = sent.As<net::TransportError>();
    bool cut_short = transport && transport->kind == net::TransportError::Kind::kEof;
    // An end of stream after the status arrived but before any body byte is still a reply, so it
    // goes on to the status check. Other failures without body data mean nothing usable came back.
    if (!body_started && !(cut_short && resp.status != 0)) {
      return Error::Wrap("failed to send request", net::UrlError("POST", shown_url, sent));
    }
    read_failure = sent;
    // Drops the partial body, so neither an HTTPError nor target.raw receives a fragment.
    raw.clear();
  }

  if (token.Debug) Trace("resp.statuscode: " + std::to_string(resp.status) + "\n");

  // Redirects may have led elsewhere, and the final address can contain the session value too, so
  // it is masked again.
  std::string reply_url = MaskSessionInUrl(
      resp.effective_url.empty() ? request_url : resp.effective_url, token.Sid);
  // The status comes before read_failure: a 500 whose body broke off is reported as a 500. raw is
  // passed as a copy because the success path below still needs it.
  if (Error bad = checkResponse(resp, "POST", reply_url, raw)) {
    return Error::Wrap("error in response", bad);
  }

  // raw takes precedence when both targets are set; with neither, a 2xx status alone is success,
  // even if the body broke off.
  if (target.raw != nullptr) {
    target.raw->append(raw);  // a broken-off body is not reported here
  } else if (target.record != nullptr) {
    if (read_failure) return Error::Wrap("failed to decode response body", read_failure);
    // An empty body parses as null here, which leaves a record read through ReadObject unchanged.
    Result<Json> doc = ParseFirstJson(raw);
    if (!doc.ok()) return Error::Wrap("failed to decode response body", doc.error());
    if (Error err = target.record->ReadJson(*doc)) {
      return Error::Wrap("failed to decode response body", err);
    }
    if (token.Debug) {
      // Traces the decoded record instead of the raw reply, so masking applies.
      nlohmann::json traced = target.record->TracedJson();
      Dump("==> response:\n", &traced);
    }
  }
  return Error();
}

}  // namespace corvane::remote
