#include "remote/http.h"

#include <cctype>

#include "base/terminal_text.h"
#include "platform/env.h"
#include "remote/httperr.h"
#include "remote/mask.h"
#include "remote/yaml_json.h"

namespace corvane::remote {

namespace {

constexpr int kMaxRedirects = 10;
constexpr std::chrono::seconds kConnectTimeout{30};

// The URL's scheme as a URL parser reads it ("" when there is none).
std::string SchemeOf(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return "";
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return "";
  for (size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  }
  std::string s(url.substr(0, colon));
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool HasControlCharacter(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// The tracing shows addresses and the service's replies: their control
// characters are written as escapes.
void Trace(std::string_view text) {
  platform::Write(platform::Stream::kStdout, EscapeControls(text));
}

}  // namespace

std::string WithSession(const std::string& url, const std::string& sid) {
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

  if (HasControlCharacter(request_url)) {
    return Error::New("failed to create request: parse \"" + shown_url +
                      "\": net/url: invalid control character in URL");
  }
  std::string scheme = SchemeOf(request_url);
  if (scheme != "http" && scheme != "https") {
    Error cause = Error::New("unsupported protocol scheme \"" + scheme + "\"");
    return Error::Wrap("failed to send request", net::UrlError("POST", shown_url, cause));
  }

  net::Response resp;
  std::string raw;
  bool body_started = false;
  net::BodySink sink = [&](const net::Response&, std::string_view chunk) -> Error {
    body_started = true;
    raw.append(chunk);
    return Error();
  };
  Error sent = remote.http().Do(ctx, req, &resp, sink);
  Error read_failure;  // the reply arrived but its body broke off
  if (sent) {
    if (ctx.cancelled()) return ctx.Err();
    if (sent.Is(ContextCanceled())) return sent;
    const auto* transport = sent.As<net::TransportError>();
    bool cut_short = transport && transport->kind == net::TransportError::Kind::kEof;
    if (!body_started && !(cut_short && resp.status != 0)) {
      return Error::Wrap("failed to send request", net::UrlError("POST", shown_url, sent));
    }
    read_failure = sent;
    raw.clear();
  }

  if (token.Debug) Trace("resp.statuscode: " + std::to_string(resp.status) + "\n");

  std::string reply_url = MaskSessionInUrl(
      resp.effective_url.empty() ? request_url : resp.effective_url, token.Sid);
  if (Error bad = checkResponse(resp, "POST", reply_url, raw)) {
    return Error::Wrap("error in response", bad);
  }

  if (target.raw != nullptr) {
    target.raw->append(raw);  // a broken-off body is not reported here
  } else if (target.record != nullptr) {
    if (read_failure) return Error::Wrap("failed to decode response body", read_failure);
    Result<Json> doc = ParseFirstJson(raw);
    if (!doc.ok()) return Error::Wrap("failed to decode response body", doc.error());
    if (Error err = target.record->ReadJson(*doc)) {
      return Error::Wrap("failed to decode response body", err);
    }
    if (token.Debug) {
      nlohmann::json traced = target.record->TracedJson();
      Dump("==> response:\n", &traced);
    }
  }
  return Error();
}

}  // namespace corvane::remote
