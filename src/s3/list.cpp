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
    // A Date of 12:00:05 gives 12:00:06, so an object written at 12:00:05.7, before the reply
    // left, still counts as older than the listing.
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

ListingState::ListingState() = default;
ListingState::~ListingState() = default;

void ListPageRequest(const ListParams& params, const ListingState& st, S3Request* req) {
  req->method = "GET";
  req->key.clear();
  req->headers.clear();
  req->query.clear();
  req->query.push_back({"list-type", "2"});
  req->query.push_back({"prefix", params.prefix});
  if (!params.delimiter.empty()) req->query.push_back({"delimiter", params.delimiter});
  if (!st.token.empty()) req->query.push_back({"continuation-token", st.token});
}

Error CollectListPage(std::string* body, std::string_view chunk) {
  if (chunk.size() > kMaxListPage - body->size()) {
    return Error::New("listing page larger than " + std::to_string(kMaxListPage >> 20) + " MiB");
  }
  body->append(chunk);
  return Error();
}

Error ReadListPage(const std::string& body, const net::Response& resp, const ListParams& params,
                   ListingState* st, std::vector<ListedObject>* out, bool* more) {
  *more = false;
  ++st->page;
  if (st->page == 1) st->start = ListingStart(resp);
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
    st->found = true;
    out->push_back(std::move(o));
  }
  for (pugi::xml_node c : root.children("Contents")) {
    ListedObject o;
    o.key = c.child("Key").text().get();
    if (params.accept && !params.accept(o.key)) continue;
    st->found = true;
    auto modified = ParseIso8601(c.child("LastModified").text().get());
    if (modified) o.last_modified = *modified;
    if (modified && *modified > st->start) continue;
    o.etag = Unquote(c.child("ETag").text().get());
    o.size = c.child("Size").text().as_llong(0);
    o.storage_class = c.child("StorageClass").text().get();
    out->push_back(std::move(o));
  }
  std::string truncated = root.child("IsTruncated").text().get();
  if (truncated != "true") return Error();
  // The keys after this page exist, and only a token asks for them: a
  // listing that stopped here would end as if it were complete.
  st->token = root.child("NextContinuationToken").text().get();
  if (st->token.empty()) {
    return Error::New("listing page " + std::to_string(st->page) +
                      " says IsTruncated true but gives no NextContinuationToken: the keys "
                      "after it cannot be listed");
  }
  auto [seen, fresh] = st->followed.emplace(crypto::Sha256(st->token), st->page);
  if (!fresh) {
    return Error::New("listing page " + std::to_string(st->page) +
                      " gives the continuation token " + ShownToken(st->token) + ", which page " +
                      std::to_string(seen->second) +
                      " gave already: the listing would go round without end");
  }
  *more = true;
  return Error();
}

Error ListingEnd(const ListParams& params, const ListingState& st) {
  if (!st.found && params.report_empty) return Error::New("no object found");
  return Error();
}

// ---- The listing as a state machine on the loop ---------------------------------

Listing::Listing() = default;
Listing::~Listing() = default;

void Listing::Start(const Context& ctx, const BucketClient& client, const ListParams& params,
                    Sink* sink) {
  ctx_.emplace(ctx);
  client_ = &client;
  params_ = &params;
  sink_ = sink;
  st_ = ListingState();
  Page();
}

void Listing::Page() {
  state_ = State::kPage;
  ListPageRequest(*params_, st_, &req_);
  req_.read_body = true;
  call_.Start(*ctx_, *client_, req_, this);
}

void Listing::OnAttempt() { body_.clear(); }

Result<net::Flow> Listing::OnReplyBody(const net::Response&, std::string_view chunk) {
  if (Error err = CollectListPage(&body_, chunk)) return err;
  return net::Flow::kGo;
}

void Listing::OnDone(const Error& err) {
  if (err) return End(err);
  // A page of 1,000 keys is read away from the loop.
  state_ = State::kRead;
  client_->offload().Run(this);
}

void Listing::Work() {
  entries_.clear();
  page_error_ = ReadListPage(body_, call_.response(), *params_, &st_, &entries_, &more_);
}

void Listing::Finish() {
  if (!page_error_.ok()) {
    // The page's entries first, then its failure; no More is waited for.
    if (!entries_.empty()) sink_->OnPage(&entries_);
    return End(page_error_);
  }
  state_ = State::kHeld;
  if (entries_.empty()) return More(true);
  sink_->OnPage(&entries_);  // More() goes on
}

void Listing::More(bool go) {
  if (state_ != State::kHeld) return;
  if (!go) return End(Error());
  if (!more_) return End(ListingEnd(*params_, st_));
  Page();
}

void Listing::End(const Error& err) {
  state_ = State::kIdle;
  body_.clear();
  body_.shrink_to_fit();
  sink_->OnListed(err);
}

}  // namespace corvane::s3
