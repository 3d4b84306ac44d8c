#include "s3/list.h"

#include <map>

#include <pugixml.hpp>

#include "base/go_quote.h"
#include "platform/crypto.h"
#include "s3/errors.h"
#include "s3/time_format.h"

namespace corvane::s3 {

namespace {

std::string Unquote(std::string s) {
  std::string out;
  for (char c : s) {
    if (c != '"') out.push_back(c);
  }
  return out;
}

// The listing start on the store's own clock: a local clock running behind
// the store's would otherwise drop objects written just before the listing.
// Date has whole seconds, so a second is added to cover the reply's own
// second.
std::chrono::system_clock::time_point ListingStart(const net::Response& resp) {
  if (const std::string* date = resp.Header("Date")) {
    if (auto t = ParseHttpDate(*date)) return *t + std::chrono::seconds(1);
  }
  return std::chrono::system_clock::now();
}

// A continuation token as an error message shows it: quoted and escaped,
// its start only when it is long.
std::string ShownToken(const std::string& token) {
  constexpr size_t kShown = 96;
  if (token.size() <= kShown) return GoQuote(token);
  return GoQuote(token.substr(0, kShown)) + "... (" + std::to_string(token.size()) + " bytes)";
}

}  // namespace

Error ListObjects(const Context& ctx, const BucketClient& client, const ListParams& params,
                  const std::function<bool(const ListedObject&)>& emit) {
  std::string token;
  // The tokens followed so far (their digests: a store may send long ones),
  // each with the page that gave it. A store that gives one again would
  // send the listing round without end.
  std::map<std::string, int> followed;
  int page = 0;
  bool first_page = true;
  bool found = false;
  std::chrono::system_clock::time_point start;
  for (;;) {
    S3Request req;
    req.method = "GET";
    req.query.push_back({"list-type", "2"});
    req.query.push_back({"prefix", params.prefix});
    if (!params.delimiter.empty()) req.query.push_back({"delimiter", params.delimiter});
    if (!token.empty()) req.query.push_back({"continuation-token", token});
    net::Response resp;
    std::string body;
    req.on_attempt = [&] { body.clear(); };
    Error err = client.Send(ctx, req, &resp, [&](const net::Response&, std::string_view chunk) {
      if (chunk.size() > kMaxListPage - body.size()) {
        return Error::New("listing page larger than " + std::to_string(kMaxListPage >> 20) +
                          " MiB");
      }
      body.append(chunk);
      return Error();
    });
    if (err) return err;
    ++page;
    if (first_page) {
      start = ListingStart(resp);
      first_page = false;
    }
    const std::string* rid = resp.Header("x-amz-request-id");
    const std::string* hid = resp.Header("x-amz-id-2");
    if (body.empty()) {
      return NewRequestFailure("SerializationError", "empty response payload", resp.status,
                               rid ? *rid : "", hid ? *hid : "");
    }
    pugi::xml_document doc;
    pugi::xml_parse_result parsed = doc.load_buffer(body.data(), body.size());
    pugi::xml_node root = doc.document_element();
    if (!parsed || std::string_view(root.name()) != "ListBucketResult") {
      return NewRequestFailure("SerializationError", "failed to decode REST XML response",
                               resp.status, rid ? *rid : "", hid ? *hid : "",
                               Error::New(parsed ? "unexpected element" : parsed.description()));
    }
    for (pugi::xml_node cp : root.children("CommonPrefixes")) {
      ListedObject o;
      o.key = cp.child("Prefix").text().get();
      o.is_prefix = true;
      if (params.accept && !params.accept(o.key)) continue;
      found = true;
      if (!emit(o)) return Error();
    }
    for (pugi::xml_node c : root.children("Contents")) {
      ListedObject o;
      o.key = c.child("Key").text().get();
      if (params.accept && !params.accept(o.key)) continue;
      found = true;
      auto modified = ParseIso8601(c.child("LastModified").text().get());
      if (modified) o.last_modified = *modified;
      if (modified && *modified > start) continue;
      o.etag = Unquote(c.child("ETag").text().get());
      o.size = c.child("Size").text().as_llong(0);
      o.storage_class = c.child("StorageClass").text().get();
      if (!emit(o)) return Error();
    }
    std::string truncated = root.child("IsTruncated").text().get();
    if (truncated != "true") break;
    // The keys after this page exist, and only a token asks for them: a
    // listing that stopped here would end as if it were complete.
    token = root.child("NextContinuationToken").text().get();
    if (token.empty()) {
      return Error::New("listing page " + std::to_string(page) +
                        " says IsTruncated true but gives no NextContinuationToken: the keys "
                        "after it cannot be listed");
    }
    auto [seen, fresh] = followed.emplace(crypto::Sha256(token), page);
    if (!fresh) {
      return Error::New("listing page " + std::to_string(page) + " gives the continuation token " +
                        ShownToken(token) + ", which page " + std::to_string(seen->second) +
                        " gave already: the listing would go round without end");
    }
  }
  if (!found && params.report_empty) return Error::New("no object found");
  return Error();
}

}  // namespace corvane::s3
