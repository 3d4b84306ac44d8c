// Listings (the Listing state machine, on a loop of the test's own) whose
// pages do not lead to an end: a page that says more keys follow but gives
// no token to ask for them, and tokens that come round again. Each ends the
// listing with an error naming what the store sent, after the keys of the
// pages before it.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_http.h"
#include "s3/client_cache.h"
#include "s3/list.h"

namespace corvane::s3 {
namespace {

using testing::BaseEnv;
using testing::CannedReply;
using testing::FakeClient;
using testing::FixedEnv;
using testing::RecordedRequest;

// One listing page: its keys, whether it says more follow, and the token it
// gives (nullptr: no NextContinuationToken element).
struct Page {
  std::vector<std::string> keys;
  bool truncated = false;
  const char* next = nullptr;
};

std::string PageXml(const Page& p) {
  std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult "
      "xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\"><Name>bucket</Name>";
  xml += std::string("<IsTruncated>") + (p.truncated ? "true" : "false") + "</IsTruncated>";
  if (p.next) xml += std::string("<NextContinuationToken>") + p.next + "</NextContinuationToken>";
  for (const std::string& k : p.keys) {
    xml += "<Contents><Key>" + k +
           "</Key><LastModified>2024-01-02T03:04:05.000Z</LastModified><ETag>\"e\"</ETag>"
           "<Size>1</Size><StorageClass>STANDARD</StorageClass></Contents>";
  }
  return xml + "</ListBucketResult>";
}

// The continuation token a request carries ("" for the first page).
std::string TokenOf(const RecordedRequest& r) {
  const std::string name = "continuation-token=";
  size_t at = r.url.find(name);
  if (at == std::string::npos) return "";
  at += name.size();
  return r.url.substr(at, r.url.find('&', at) - at);
}

struct Case {
  const char* name;
  std::map<std::string, Page> pages;  // by the token that asks for them
  std::vector<std::string> listed;    // the keys emitted
  size_t requests;
  const char* error;  // "" when the listing ends well
};

TEST(ListObjects, PagesThatDoNotLeadToAnEnd) {
  const Case cases[] = {
      {"a listing that ends",
       {{"", {{"a"}, true, "t1"}}, {"t1", {{"b"}, true, "t2"}}, {"t2", {{"c"}}}},
       {"a", "b", "c"},
       3,
       ""},
      {"truncated, no token",
       {{"", {{"a"}, true, "t1"}}, {"t1", {{"b"}, true, nullptr}}, {"t2", {{"c"}}}},
       {"a", "b"},
       2,
       "listing page 2 says IsTruncated true but gives no NextContinuationToken: the keys after "
       "it cannot be listed"},
      {"truncated, empty token",
       {{"", {{"a"}, true, ""}}},
       {"a"},
       1,
       "listing page 1 says IsTruncated true but gives no NextContinuationToken: the keys after "
       "it cannot be listed"},
      {"the token asked with, again",
       {{"", {{"a"}, true, "t1"}}, {"t1", {{"b"}, true, "t1"}}},
       {"a", "b"},
       2,
       "listing page 2 gives the continuation token \"t1\", which page 1 gave already: the "
       "listing would go round without end"},
      {"a token of three pages before",
       {{"", {{"a"}, true, "t1"}},
        {"t1", {{"b"}, true, "t2"}},
        {"t2", {{"c"}, true, "t3"}},
        {"t3", {{"d"}, true, "t1"}}},
       {"a", "b", "c", "d"},
       4,
       "listing page 4 gives the continuation token \"t1\", which page 1 gave already: the "
       "listing would go round without end"},
  };
  for (const Case& c : cases) {
    // A listing that followed a token round would ask without end: the
    // store refuses past a bound, so that such a listing fails its row.
    int served = 0;
    FakeClient http([&](const RecordedRequest& r) {
      if (++served > 20) return CannedReply{.status = 400, .body = "too many pages"};
      auto it = c.pages.find(TokenOf(r));
      if (it == c.pages.end()) return CannedReply{.status = 400, .body = "no such page"};
      return CannedReply{.status = 200, .body = PageXml(it->second)};
    });
    std::map<std::string, std::string> env = BaseEnv();
    env["AWS_REGION"] = "us-east-1";
    ClientOptions o;
    o.env = FixedEnv(env);
    o.http = &http;
    testing::LoopHarness h(&http);
    h.Wire(&o);
    o.random_below = [](uint64_t) { return 0; };
    auto client = NewBucketClient(Context(), o, "bucket");
    ASSERT_TRUE(client.ok()) << client.error().message();
    std::vector<std::string> listed;
    Error err = testing::RunListing(h, **client, ListParams{}, [&](const ListedObject& obj) {
      listed.push_back(obj.key);
      return true;
    });
    EXPECT_EQ(err.message(), c.error) << c.name;
    EXPECT_EQ(listed, c.listed) << c.name;
    EXPECT_EQ(http.requests().size(), c.requests) << c.name;
  }
}

TEST(ListObjects, ALongTokenIsShownByItsStart) {
  const std::string token(5000, 'x');
  int served = 0;
  FakeClient http([&](const RecordedRequest&) {
    if (++served > 20) return CannedReply{.status = 400, .body = "too many pages"};
    return CannedReply{.status = 200, .body = PageXml({{"a"}, true, token.c_str()})};
  });
  std::map<std::string, std::string> env = BaseEnv();
  env["AWS_REGION"] = "us-east-1";
  ClientOptions o;
  o.env = FixedEnv(env);
  o.http = &http;
  testing::LoopHarness h(&http);
  h.Wire(&o);
  auto client = NewBucketClient(Context(), o, "bucket");
  ASSERT_TRUE(client.ok()) << client.error().message();
  Error err =
      testing::RunListing(h, **client, ListParams{}, [](const ListedObject&) { return true; });
  EXPECT_EQ(err.message(), "listing page 2 gives the continuation token \"" + std::string(96, 'x') +
                               "\"... (5000 bytes), which page 1 gave already: the listing "
                               "would go round without end");
  EXPECT_EQ(http.requests().size(), 2u);
}

}  // namespace
}  // namespace corvane::s3
