/*
 * Signs a request by adding headers to it. Sign appends the date and session token, BuildCanonical
 * turns the request into one fixed text, and the hash of that text goes into the string to sign,
 * whose HMAC ends up in Authorization. The order matters: a header added after the canonical text
 * is built is not covered by the signature. Whatever is sent must match the text signed here byte
 * for byte.
 */
#include "s3/sigv4.h"

#include <algorithm>
#include <cctype>
#include <map>

#include <fmt/format.h>

#include "base/civil_time.h"
#include "base/strings.h"
#include "platform/crypto.h"
#include "s3/sigv4_keys.h"

namespace corvane::s3 {

namespace {

// Taking an unsigned char keeps bytes from 0x80 up within what std::isalnum accepts; a negative
// value would be undefined behaviour.
bool Unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
}

}  // namespace

std::string UriEncode(std::string_view s, bool keep_slash) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (Unreserved(c) || (keep_slash && c == '/')) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      // High half first, in the upper-case digits that Signature Version 4 requires: '/' is 0x2F
      // and becomes %2F.
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string CanonicalQuery(const QueryParams& query) {
  std::vector<std::pair<std::string, std::string>> enc;
  enc.reserve(query.size());
  for (const auto& [k, v] : query) enc.emplace_back(UriEncode(k, false), UriEncode(v, false));
  // Sorting follows encoding because the order is that of the encoded bytes: "a/" becomes "a%2F"
  // and comes before "a-", though unencoded it would come after.
  std::sort(enc.begin(), enc.end());
  std::string out;
  for (const auto& [k, v] : enc) {
    if (!out.empty()) out.push_back('&');
    out.append(k).append("=").append(v);
  }
  return out;
}

bool IsSignedHeader(std::string_view name) {
  std::string n = AsciiLower(name);
  return n != "user-agent" && n != "expect" && n != "authorization" && n != "x-amzn-trace-id";
}

std::string AmzDate(std::chrono::system_clock::time_point t) {
  // Whole seconds cut toward zero, as to_time_t does.
  const CivilTime c = CivilFromUnix(
      std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count());
  return fmt::format("{:04d}{:02d}{:02d}T{:02d}{:02d}{:02d}Z", c.year, c.month, c.day, c.hour,
                     c.minute, c.second);
}

namespace {

// Both texts come from one pass over the same map, so the list of signed names cannot differ from
// the header lines in the request.
struct Canonical {
  std::string request;
  std::string signed_headers;
};

Canonical BuildCanonical(const SigningInput& in) {
  // The map supplies the order by lower-case name that the canonical form needs.
  std::map<std::string, std::string> hdrs;
  hdrs["host"] = in.host;
  for (const net::Header& h : in.headers) {
    if (!IsSignedHeader(h.name)) continue;
    std::string name = AsciiLower(h.name);
    // The host is already set from in.host; taking this one too would join the two values with a
    // comma.
    if (name == "host") continue;
    std::string value = FoldBlanks(h.value);
    auto it = hdrs.find(name);
    if (it == hdrs.end()) {
      hdrs.emplace(std::move(name), std::move(value));
    } else {
      // Repeated names share one line, values in the order they were added: "X-A: 1" and "x-a: 2"
      // give "x-a:1,2".
      it->second.append(",").append(value);
    }
  }
  Canonical c;
  std::string headers_text;
  for (const auto& [k, v] : hdrs) {
    headers_text.append(k).append(":").append(v).append("\n");
    if (!c.signed_headers.empty()) c.signed_headers.push_back(';');
    c.signed_headers.append(k);
  }
  c.request.append(in.method).append("\n");
  c.request.append(in.path.empty() ? "/" : in.path).append("\n");
  c.request.append(CanonicalQuery(in.query)).append("\n");
  // Each header line already ends in a newline, so this one makes the blank line that closes the
  // header block.
  c.request.append(headers_text).append("\n");
  c.request.append(c.signed_headers).append("\n");
  c.request.append(in.payload_hash);
  return c;
}

}  // namespace

std::string CanonicalRequest(const SigningInput& in) { return BuildCanonical(in).request; }

// Headers are appended, never replaced, so signing the same input twice would join both dates into
// one signed value.
void Sign(SigningInput* in, const Credentials& creds, std::string_view region,
          std::string_view service, std::chrono::system_clock::time_point now) {
  const std::string amz_date = AmzDate(now);
  const std::string day = amz_date.substr(0, 8);
  in->headers.push_back({"X-Amz-Date", amz_date});
  if (!creds.session_token.empty()) {
    in->headers.push_back({"X-Amz-Security-Token", creds.session_token});
  }
  Canonical c = BuildCanonical(*in);
  // The same scope goes into the string to sign and the Credential field, for example
  // "20130524/us-east-1/s3/aws4_request". Its day is cut from amz_date, so the two agree even
  // around midnight.
  std::string scope = day + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
  std::string to_sign = "AWS4-HMAC-SHA256\n" + amz_date + "\n" + scope + "\n" +
                        crypto::Hex(crypto::Sha256(c.request));
  // The key depends on the secret, day, region and service but not on the request, so it can be
  // reused; credentials without signing_keys derive it on each call.
  const std::string key =
      creds.signing_keys ? creds.signing_keys->Get(creds.secret_access_key, day, region, service)
                         : DeriveSigningKey(creds.secret_access_key, day, region, service);
  std::string signature = crypto::Hex(crypto::HmacSha256(key, to_sign));
  in->headers.push_back({"Authorization", "AWS4-HMAC-SHA256 Credential=" + creds.access_key_id +
                                              "/" + scope + ", SignedHeaders=" +
                                              c.signed_headers + ", Signature=" + signature});
}

}  // namespace corvane::s3
