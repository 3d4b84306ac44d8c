#include "s3/credential_chain.h"

#include <memory>
#include <set>

#include <pugixml.hpp>

#include "platform/crypto.h"
#include "platform/fs.h"
#include "s3/credential_process.h"
#include "s3/credentials_json.h"
#include "s3/endpoint.h"
#include "s3/errors.h"
#include "s3/sigv4.h"
#include "s3/time_format.h"

namespace corvane::s3 {

namespace {

constexpr const char* kStsVersion = "2011-06-15";
constexpr const char* kContainerHost = "http://169.254.170.2";
constexpr const char* kImdsEndpoint = "http://169.254.169.254";

// Everything the chain reads from the environment, captured when the bucket
// client is opened.
struct EnvSnapshot {
  std::string web_token_file;
  std::string role_arn;
  std::string role_session_name;
  std::string container_full_uri;
  std::string container_relative_uri;
  std::string container_auth_token;
  std::string imds_endpoint;
  bool imds_disabled = false;
  std::string sts_endpoint;
};

struct ChainState {
  Config cfg;
  EnvSnapshot env;
  const net::Client* http = nullptr;
  std::string region;
};

pugi::xml_node FindDescendant(pugi::xml_node node, const char* name) {
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (std::string_view(c.name()) == name) return c;
    if (pugi::xml_node d = FindDescendant(c, name)) return d;
  }
  return {};
}

// The file's contents; one that opens but cannot be read (a directory)
// reads as empty.
std::string ReadFile(const std::string& path, Error* err) {
  // Far above any real token; only keeps a device named by mistake from
  // filling memory.
  constexpr size_t kMaxTokenBytes = 64 << 20;
  Result<std::string> text = platform::ReadFile(path, kMaxTokenBytes);
  if (text.ok()) return std::move(*text);
  const auto* sys = text.error().As<platform::SysError>();
  if (!sys || sys->op == "open") *err = Error::New("open " + path + ": no such file or unreadable");
  return {};
}

std::string FormEncode(const QueryParams& params) {
  std::string out;
  for (const auto& [k, v] : params) {
    if (!out.empty()) out.push_back('&');
    out.append(UriEncode(k, false)).append("=").append(UriEncode(v, false));
  }
  return out;
}

std::string SessionName() {
  return "corvane-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
}

std::string StsEndpoint(const ChainState& st) {
  if (!st.env.sts_endpoint.empty()) return st.env.sts_endpoint;
  const std::string& r = st.region;
  if (r.rfind("cn-", 0) == 0) return "https://sts." + r + ".amazonaws.com.cn";
  if (r.rfind("us-gov-", 0) == 0) return "https://sts." + r + ".amazonaws.com";
  if (st.cfg.sts_regional && !r.empty()) return "https://sts." + r + ".amazonaws.com";
  return "https://sts.amazonaws.com";
}

std::string StsSigningRegion(const ChainState& st) {
  if (st.cfg.sts_regional || st.region.rfind("cn-", 0) == 0 ||
      st.region.rfind("us-gov-", 0) == 0) {
    return st.region.empty() ? "us-east-1" : st.region;
  }
  return "us-east-1";
}

// One STS query call (AssumeRole or AssumeRoleWithWebIdentity). `signer` is
// null for the unsigned web-identity call.
Result<Credentials> CallSts(const Context& ctx, const ChainState& st, const QueryParams& params,
                            const Credentials* signer, const std::string& source) {
  Result<ParsedUrl> url = ParseUrl(StsEndpoint(st));
  if (!url.ok()) return url.error();
  net::Request req;
  req.method = "POST";
  req.url = url->scheme + "://" + url->HostPort() + (url->path.empty() ? "/" : url->path);
  req.body = FormEncode(params);
  req.has_body = true;
  req.ca_file = st.cfg.ca_bundle;
  req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"});
  if (signer) {
    SigningInput in;
    in.method = req.method;
    in.host = url->HostPort();
    in.path = url->path.empty() ? "/" : url->path;
    in.headers = req.headers;
    in.payload_hash = crypto::Hex(crypto::Sha256(req.body));
    Sign(&in, *signer, StsSigningRegion(st), "sts", std::chrono::system_clock::now());
    req.headers = in.headers;
  }
  net::Response resp;
  std::string body;
  Error err = st.http->Do(ctx, req, &resp, [&](const net::Response&, std::string_view chunk) {
    body.append(chunk);
    return Error();
  });
  if (err.Is(ContextCanceled())) return RequestCanceled();
  if (err) return NewError("RequestError", "send request failed", err);
  pugi::xml_document doc;
  bool parsed = doc.load_buffer(body.data(), body.size());
  if (resp.status < 200 || resp.status > 299) {
    std::string code = FindDescendant(doc, "Code").text().get();
    std::string message = FindDescendant(doc, "Message").text().get();
    std::string request_id = FindDescendant(doc, "RequestId").text().get();
    if (code.empty()) code = std::to_string(resp.status);
    return NewRequestFailure(code, message, resp.status, request_id, "");
  }
  pugi::xml_node c = parsed ? FindDescendant(doc, "Credentials") : pugi::xml_node();
  Credentials creds;
  creds.access_key_id = c.child("AccessKeyId").text().get();
  creds.secret_access_key = c.child("SecretAccessKey").text().get();
  creds.session_token = c.child("SessionToken").text().get();
  creds.expires = ParseIso8601(c.child("Expiration").text().get());
  creds.source = source;
  if (creds.access_key_id.empty() || creds.secret_access_key.empty()) {
    return NewRequestFailure("SerializationError", "failed to decode STS reply", resp.status, "",
                             "");
  }
  return creds;
}

Result<Credentials> WebIdentity(const Context& ctx, const ChainState& st,
                                const std::string& token_file, const std::string& role_arn,
                                const std::string& session_name) {
  Error read_err;
  std::string token = ReadFile(token_file, &read_err);
  if (read_err) {
    return NewError("WebIdentityErr", "failed fetching WebIdentity token: ", read_err);
  }
  while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
  QueryParams params = {{"Action", "AssumeRoleWithWebIdentity"},
                        {"Version", kStsVersion},
                        {"RoleArn", role_arn},
                        {"RoleSessionName", session_name.empty() ? SessionName() : session_name},
                        {"WebIdentityToken", token}};
  Result<Credentials> c = CallSts(ctx, st, params, nullptr, "WebIdentityCredentials");
  if (!c.ok()) return NewError("WebIdentityErr", "failed to retrieve credentials", c.error());
  return c;
}

Result<Credentials> Process(const std::string& command) {
  Result<std::string> out = RunCredentialProcess(command);
  if (!out.ok()) return NewError("ProcessProviderExecutionError", out.error().message());
  Result<Credentials> c = ReadCredentialsJson(*out, "SessionToken", "ProcessProvider");
  if (!c.ok()) {
    return NewError("ProcessProviderParseError",
                    "parse failed of process output: " + c.error().message());
  }
  return c;
}

// A plain GET against a local credentials service.
Result<std::string> LocalGet(const Context& ctx, const ChainState& st, const std::string& method,
                             const std::string& url, const net::Headers& headers, int* status) {
  net::Request req;
  req.method = method;
  req.url = url;
  req.headers = headers;
  req.proxy_from_env = false;
  req.connect_timeout = std::chrono::milliseconds(1000);
  if (method == "PUT") req.has_body = true;
  net::Response resp;
  std::string body;
  Error err = st.http->Do(ctx, req, &resp, [&](const net::Response&, std::string_view chunk) {
    if (body.size() < (1 << 20)) body.append(chunk);
    return Error();
  });
  if (err) return err;
  *status = resp.status;
  return body;
}

bool IsLoopbackHost(std::string host) {
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

Result<Credentials> Container(const Context& ctx, const ChainState& st) {
  std::string url;
  if (!st.env.container_relative_uri.empty()) {
    url = kContainerHost + st.env.container_relative_uri;
  } else {
    Result<ParsedUrl> u = ParseUrl(st.env.container_full_uri);
    if (!u.ok() || !IsLoopbackHost(u->host)) {
      return NewError("CredentialsEndpointError",
                      "invalid endpoint host, " + st.env.container_full_uri +
                          ", only loopback hosts are allowed.");
    }
    url = st.env.container_full_uri;
  }
  net::Headers headers;
  if (!st.env.container_auth_token.empty()) {
    headers.push_back({"Authorization", st.env.container_auth_token});
  }
  int status = 0;
  Result<std::string> body = LocalGet(ctx, st, "GET", url, headers, &status);
  if (!body.ok()) {
    return NewError("CredentialsEndpointError", "failed to load credentials", body.error());
  }
  if (status != 200) {
    return NewError("CredentialsEndpointError",
                    "failed to load credentials, status " + std::to_string(status));
  }
  return ReadCredentialsJson(*body, "Token", "CredentialsEndpointProvider");
}

Result<Credentials> InstanceMetadata(const Context& ctx, const ChainState& st) {
  std::string base = st.env.imds_endpoint.empty() ? kImdsEndpoint : st.env.imds_endpoint;
  while (!base.empty() && base.back() == '/') base.pop_back();
  // IMDSv2: a session token first; an older service without tokens is
  // still asked without one.
  int status = 0;
  net::Headers headers;
  Result<std::string> token = LocalGet(ctx, st, "PUT", base + "/latest/api/token",
                                       {{"X-aws-ec2-metadata-token-ttl-seconds", "21600"}},
                                       &status);
  if (token.ok() && status == 200) {
    headers.push_back({"X-aws-ec2-metadata-token", *token});
  } else if (!token.ok() && !token.error().As<net::TransportError>()) {
    return token.error();
  } else if (!token.ok()) {
    return NewError("EC2RoleRequestError", "no EC2 instance role found", token.error());
  }
  const std::string dir = base + "/latest/meta-data/iam/security-credentials/";
  Result<std::string> roles = LocalGet(ctx, st, "GET", dir, headers, &status);
  if (!roles.ok() || status != 200) {
    return NewError("EC2RoleRequestError", "no EC2 instance role found",
                    roles.ok() ? Error() : roles.error());
  }
  std::string role = roles->substr(0, roles->find('\n'));
  while (!role.empty() && (role.back() == '\r' || role.back() == ' ')) role.pop_back();
  if (role.empty()) return NewError("EC2RoleRequestError", "empty EC2 Role list");
  Result<std::string> doc = LocalGet(ctx, st, "GET", dir + role, headers, &status);
  if (!doc.ok() || status != 200) {
    return NewError("EC2RoleRequestError", "failed to get " + role + " EC2 instance role credentials",
                    doc.ok() ? Error() : doc.error());
  }
  return ReadCredentialsJson(*doc, "Token", "EC2RoleProvider");
}

Result<Credentials> Remote(const Context& ctx, const ChainState& st) {
  if (!st.env.container_relative_uri.empty() || !st.env.container_full_uri.empty()) {
    return Container(ctx, st);
  }
  if (st.env.imds_disabled) return NewError("EC2RoleRequestError", "EC2 IMDS access disabled");
  return InstanceMetadata(ctx, st);
}

Result<Credentials> StaticFromProfile(const IniSection& p, const std::string& name) {
  Credentials c;
  c.access_key_id = Setting(p, "aws_access_key_id");
  c.secret_access_key = Setting(p, "aws_secret_access_key");
  c.session_token = Setting(p, "aws_session_token");
  c.source = "SharedConfigCredentials: " + name;
  return c;
}

bool HasStaticKeys(const IniSection& p) {
  return !Setting(p, "aws_access_key_id").empty() && !Setting(p, "aws_secret_access_key").empty();
}

bool ProfileConfigured(const IniSection& p) {
  return HasStaticKeys(p) || !Setting(p, "role_arn").empty() ||
         !Setting(p, "credential_process").empty() || !Setting(p, "sso_start_url").empty() ||
         !Setting(p, "sso_session").empty() || !Setting(p, "sso_account_id").empty();
}

Result<Credentials> FromProfile(const Context& ctx, const ChainState& st, const std::string& name,
                                std::set<std::string>* visited);

Result<Credentials> AssumeRole(const Context& ctx, const ChainState& st, const IniSection& p,
                               const std::string& name, std::set<std::string>* visited) {
  const std::string role_arn = Setting(p, "role_arn");
  const std::string source_profile = Setting(p, "source_profile");
  const std::string credential_source = Setting(p, "credential_source");
  const std::string token_file = Setting(p, "web_identity_token_file");
  if (!token_file.empty()) {
    return WebIdentity(ctx, st, token_file, role_arn, Setting(p, "role_session_name"));
  }
  Result<Credentials> base = Error();
  if (!source_profile.empty()) {
    // A profile that names itself as its source uses its own keys.
    const IniSection* src = FindProfile(st.cfg, source_profile);
    if (!src) {
      return NewError("SharedConfigAssumeRoleError",
                      "failed to load assume role for " + role_arn + ", source profile " +
                          source_profile + " not found");
    }
    if (source_profile == name) {
      if (!HasStaticKeys(*src)) {
        return NewError("SharedConfigAssumeRoleError",
                        "failed to load assume role for " + role_arn + ", source profile " +
                            source_profile + " has no credentials");
      }
      base = StaticFromProfile(*src, source_profile);
    } else {
      base = FromProfile(ctx, st, source_profile, visited);
    }
  } else if (credential_source == "Environment") {
    if (st.cfg.env_access_key_id.empty()) return NewError("EnvAccessKeyNotFound",
                                                          "failed to find credentials in the environment.");
    base = Credentials{st.cfg.env_access_key_id, st.cfg.env_secret_access_key,
                       st.cfg.env_session_token, "EnvConfigCredentials", std::nullopt};
  } else if (credential_source == "Ec2InstanceMetadata") {
    base = InstanceMetadata(ctx, st);
  } else if (credential_source == "EcsContainer") {
    base = Container(ctx, st);
  } else {
    return NewError("SharedConfigAssumeRoleError",
                    "failed to load assume role for " + role_arn +
                        ", source profile has no shared credentials");
  }
  if (!base.ok()) return base.error();
  std::string session = Setting(p, "role_session_name");
  QueryParams params = {{"Action", "AssumeRole"},
                        {"Version", kStsVersion},
                        {"RoleArn", role_arn},
                        {"RoleSessionName", session.empty() ? SessionName() : session}};
  if (!Setting(p, "external_id").empty()) params.push_back({"ExternalId", Setting(p, "external_id")});
  if (!Setting(p, "duration_seconds").empty()) {
    params.push_back({"DurationSeconds", Setting(p, "duration_seconds")});
  }
  if (!Setting(p, "mfa_serial").empty()) {
    return NewError("AssumeRoleTokenProviderNotSetError",
                    "assume role with MFA enabled, but AssumeRoleTokenProvider session option not "
                    "set.");
  }
  return CallSts(ctx, st, params, &*base, "AssumeRoleProvider");
}

Result<Credentials> FromProfile(const Context& ctx, const ChainState& st, const std::string& name,
                                std::set<std::string>* visited) {
  const IniSection* p = FindProfile(st.cfg, name);
  if (!p) {
    return NewError("SharedConfigProfileNotExistsError",
                    "failed to get profile, " + name);
  }
  if (!visited->insert(name).second) {
    return NewError("SharedConfigAssumeRoleError",
                    "source profile chain loops back to profile " + name);
  }
  if (!Setting(*p, "role_arn").empty()) return AssumeRole(ctx, st, *p, name, visited);
  if (!Setting(*p, "sso_start_url").empty() || !Setting(*p, "sso_session").empty() ||
      !Setting(*p, "sso_account_id").empty()) {
    return NewError("SharedConfigErr",
                    "profile \"" + name +
                        "\" uses single sign-on, which this program does not support; give the "
                        "keys in the environment or in the profile");
  }
  if (!Setting(*p, "credential_process").empty()) return Process(Setting(*p, "credential_process"));
  if (HasStaticKeys(*p)) return StaticFromProfile(*p, name);
  return NewError("SharedCredsLoad", "failed to get profile, " + name);
}

Result<Credentials> Resolve(const Context& ctx, const ChainState& st) {
  const Config& cfg = st.cfg;
  if (!cfg.env_access_key_id.empty()) {
    return Credentials{cfg.env_access_key_id, cfg.env_secret_access_key, cfg.env_session_token,
                       "EnvConfigCredentials", std::nullopt};
  }
  if (!st.env.web_token_file.empty() && !st.env.role_arn.empty()) {
    return WebIdentity(ctx, st, st.env.web_token_file, st.env.role_arn,
                       st.env.role_session_name);
  }
  if (ProfileConfigured(cfg.settings)) {
    std::set<std::string> visited;
    return FromProfile(ctx, st, cfg.profile, &visited);
  }
  Result<Credentials> remote = Remote(ctx, st);
  if (remote.ok()) return remote;
  if (HasCode(remote.error(), "RequestCanceled") || ctx.cancelled()) return RequestCanceled();
  return NoCredentialProviders();
}

}  // namespace

CredentialProvider MakeCredentialChain(const ChainOptions& opts) {
  auto st = std::make_shared<ChainState>();
  st->cfg = opts.config;
  st->http = opts.http ? opts.http : &net::DefaultClient();
  st->region = opts.region;
  const EnvLookup& env = opts.env;
  st->env.web_token_file = EnvValue(env, "AWS_WEB_IDENTITY_TOKEN_FILE");
  st->env.role_arn = EnvValue(env, "AWS_ROLE_ARN");
  st->env.role_session_name = EnvValue(env, "AWS_ROLE_SESSION_NAME");
  st->env.container_full_uri = EnvValue(env, "AWS_CONTAINER_CREDENTIALS_FULL_URI");
  st->env.container_relative_uri = EnvValue(env, "AWS_CONTAINER_CREDENTIALS_RELATIVE_URI");
  st->env.container_auth_token = EnvValue(env, "AWS_CONTAINER_AUTHORIZATION_TOKEN");
  st->env.imds_endpoint = EnvValue(env, "AWS_EC2_METADATA_SERVICE_ENDPOINT");
  std::string disabled = EnvValue(env, "AWS_EC2_METADATA_DISABLED");
  for (char& c : disabled) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  st->env.imds_disabled = disabled == "true";
  st->env.sts_endpoint = EnvValue(env, "AWS_ENDPOINT_URL_STS");
  return [st](const Context& ctx) { return Resolve(ctx, *st); };
}

}  // namespace corvane::s3
