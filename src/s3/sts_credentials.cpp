// Thread-safety: see sts_credentials.h.
#include "s3/sts_credentials.h"

#include <chrono>

#include <pugixml.hpp>

#include "base/terminal_text.h"
#include "base/text_file.h"
#include "platform/crypto.h"
#include "platform/fs.h"
#include "s3/endpoint.h"
#include "s3/errors.h"
#include "s3/sigv4.h"
#include "s3/time_format.h"

namespace corvane::s3 {

namespace {

// Sent as the Version parameter of both actions; it names the STS query API that defines their
// parameters and reply elements.
constexpr const char* kStsVersion = "2011-06-15";

// Depth-first search below `node`, in document order, so callers need not know which elements wrap
// the one they want. With no match it returns a null node, whose text and children read as empty,
// which lets callers chain lookups without checks.
pugi::xml_node FindDescendant(pugi::xml_node node, const char* name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (std::string_view(c.name()) == name) return c;
    if (pugi::xml_node d = FindDescendant(c, name)) return d;
  }
  return {};
}

// The file's text; one that opens but cannot be read (a directory) reads
// as empty. A byte order mark or UTF-16 from a Windows editor is read like
// the other token files.
std::string ReadTokenFile(const std::string& path, Error* err) {
  // Far above any real token; only keeps a device named by mistake from
  // filling memory.
  constexpr size_t kMaxTokenBytes = 64 << 20;
  Result<std::string> bytes = platform::ReadFile(path, kMaxTokenBytes);
  if (bytes.ok()) {
    Result<std::string> text = DecodeTextFile(*bytes);
    if (text.ok()) return std::move(*text);
    *err = Error::New("read " + EscapeValue(path) + ": " + text.error().message());
    return {};
  }
  // A read that fails after the open leaves *err unset, and the caller goes on with an empty
  // token. The caller must therefore test *err, not the returned text, to tell failure from an
  // empty file.
  const auto* sys = bytes.error().As<platform::SysError>();
  if (!sys || sys->op == "open") {
    *err = Error::New("open " + EscapeValue(path) + ": no such file or unreadable");
  }
  return {};
}

// Joins the pairs in the order given, with names and values both encoded: {a, 1}, {b, 2} becomes
// "a=1&b=2".
std::string FormEncode(const QueryParams& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out.push_back('&');
    out.append(UriEncode(k, false)).append("=").append(UriEncode(v, false));
  }
  return out;
}

// The generated name ends in the clock's nanoseconds since 1970, so calls made at different times
// get different session names.
std::string SessionName(const std::string& given) {
  if (!given.empty()) return given;
  return "corvane-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
}

// The first match wins: an explicit URL, then the cn- and us-gov- prefixes whatever `regional`
// says, then the region's own host. With eu-west-1, `regional` gives sts.eu-west-1.amazonaws.com;
// without it the global host is used.
std::string EndpointUrl(const StsOptions& sts) {
  if (!sts.endpoint_url.empty()) return sts.endpoint_url;
  const std::string& r = sts.region;
  if (r.rfind("cn-", 0) == 0) return "https://sts." + r + ".amazonaws.com.cn";
  if (r.rfind("us-gov-", 0) == 0) return "https://sts." + r + ".amazonaws.com";
  if (sts.regional && !r.empty()) return "https://sts." + r + ".amazonaws.com";
  return "https://sts.amazonaws.com";
}

// Must follow the same cases as EndpointUrl, because STS refuses a signature scoped to another
// region than its endpoint's. The global host is signed for us-east-1, and so is a regional setup
// with an empty region, which EndpointUrl also sends there.
std::string SigningRegion(const StsOptions& sts) {
  if (sts.regional || sts.region.rfind("cn-", 0) == 0 || sts.region.rfind("us-gov-", 0) == 0) {
    return sts.region.empty() ? "us-east-1" : sts.region;
  }
  return "us-east-1";
}

// One STS query call. `signer` is null for the unsigned web-identity call.
Result<Credentials> CallSts(const Context& ctx, const net::Client& http, const StsOptions& sts,
                            const QueryParams& params, const Credentials* signer,
                            const std::string& source) {
  Result<ParsedUrl> url = ParseUrl(EndpointUrl(sts));
  if (!url.ok()) return url.error();
  net::Request req;
  req.method = "POST";
  req.url = url->scheme + "://" + url->HostPort() + (url->path.empty() ? "/" : url->path);
  req.body = FormEncode(params);
  req.has_body = true;
  req.ca_file = sts.ca_bundle;
  req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"});
  if (signer) {
    // The base credentials come straight from a profile or a credential
    // source, not through the cache's check.
    if (Error bad = CheckCredentials(*signer)) return bad;
    SigningInput in;
    in.method = req.method;
    // Host, path, headers and body hash must be those of the request being sent, including "/" for
    // an empty path; any difference invalidates the signature.
    in.host = url->HostPort();
    in.path = url->path.empty() ? "/" : url->path;
    in.headers = req.headers;
    in.payload_hash = crypto::Hex(crypto::Sha256(req.body));
    Sign(&in, *signer, SigningRegion(sts), "sts", std::chrono::system_clock::now());
    // Signing works on the copy in `in`, so its headers are taken back into the request.
    req.headers = in.headers;
  }
  net::Response resp;
  std::string body;
  Error err = net::Collect(http, ctx, req, &resp, &body, kMaxCredentialsReply);
  // Cancellation and an oversized reply are picked out first, since the general case below would
  // report both as a failed send.
  if (err.Is(ContextCanceled())) return RequestCanceled();
  if (err.As<net::BodyTooLarge>()) {
    return NewRequestFailure("SerializationError", "failed to read STS reply", resp.status, "", "",
                             err);
  }
  if (err) return NewError("RequestError", "send request failed", err);
  pugi::xml_document doc;
  // The parse result is not acted on until the status has been looked at: an error reply that is
  // not XML still has to be reported by its status. A 503 without a Code element yields the code
  // "503".
  bool parsed = doc.load_buffer(body.data(), body.size());
  if (resp.status < 200 || resp.status > 299) {
    std::string code = FindDescendant(doc, "Code").text().get();
    std::string message = FindDescendant(doc, "Message").text().get();
    std::string request_id = FindDescendant(doc, "RequestId").text().get();
    if (code.empty()) code = std::to_string(resp.status);
    return NewRequestFailure(code, message, resp.status, request_id, "");
  }
  // A success reply that does not parse gives a null node, so all fields read as empty and the key
  // check below rejects it.
  pugi::xml_node c = parsed ? FindDescendant(doc, "Credentials") : pugi::xml_node();
  Credentials creds;
  creds.access_key_id = c.child("AccessKeyId").text().get();
  creds.secret_access_key = c.child("SecretAccessKey").text().get();
  creds.session_token = c.child("SessionToken").text().get();
  // An absent or unreadable Expiration does not fail the call; only the two keys are required.
  creds.expires = ParseIso8601(c.child("Expiration").text().get());
  creds.source = source;
  if (creds.access_key_id.empty() || creds.secret_access_key.empty()) {
    return NewRequestFailure("SerializationError", "failed to decode STS reply", resp.status, "",
                             "");
  }
  return creds;
}

}  // namespace

Result<Credentials> WebIdentityCredentials(const Context& ctx, const net::Client& http,
                                           const StsOptions& sts, const std::string& token_file,
                                           const std::string& role_arn,
                                           const std::string& session_name) {
  Error read_err;
  std::string token = ReadTokenFile(token_file, &read_err);
  if (read_err) {
    return NewError("WebIdentityErr", "failed fetching WebIdentity token: ", read_err);
  }
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  QueryParams params = {{"Action", "AssumeRoleWithWebIdentity"},
                        {"Version", kStsVersion},
                        {"RoleArn", role_arn},
                        {"RoleSessionName", SessionName(session_name)},
                        {"WebIdentityToken", token}};
  // No signer: the token itself proves the caller's identity, so this call works before any keys
  // exist.
  Result<Credentials> c = CallSts(ctx, http, sts, params, nullptr, "WebIdentityCredentials");
  if (!c.ok()) return NewError("WebIdentityErr", "failed to retrieve credentials", c.error());
  return c;
}

Result<Credentials> AssumeRoleCredentials(const Context& ctx, const net::Client& http,
                                          const StsOptions& sts, const Credentials& base,
                                          const AssumeRoleRequest& role) {
  QueryParams params = {{"Action", "AssumeRole"},
                        {"Version", kStsVersion},
                        {"RoleArn", role.role_arn},
                        {"RoleSessionName", SessionName(role.session_name)}};
  // Optional parameters are omitted when empty rather than sent with an empty value. The duration
  // goes out as the profile's text, without a range check here.
  if (!role.external_id.empty()) params.push_back({"ExternalId", role.external_id});
  if (!role.duration_seconds.empty()) params.push_back({"DurationSeconds", role.duration_seconds});
  return CallSts(ctx, http, sts, params, &base, "AssumeRoleProvider");
}

}  // namespace corvane::s3
