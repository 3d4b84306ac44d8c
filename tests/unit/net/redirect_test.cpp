// The redirect rules on their own: which hop follows which reply.
#include "net/redirect.h"

#include <gtest/gtest.h>

namespace corvane::net {
namespace {

Response RedirectReply(int status, std::string location) {
  Response r;
  r.status = status;
  r.headers.push_back({"Location", std::move(location)});
  return r;
}

// The three headers play different parts: Content-Type must go when the body goes, Authorization
// must not reach another host, and X-Other must survive every followed hop. The value "secret" is
// also the word that the refusal messages are searched for.
Hop PostWithBody(std::string url) {
  Hop h;
  h.method = "POST";
  h.url = std::move(url);
  h.headers = {{"Content-Type", "application/json"}, {"Authorization", "secret"},
               {"X-Other", "kept"}};
  h.with_body = true;
  return h;
}

// Cookie stands in for the credentials here. with_body keeps its default, and the table relies on
// that being false: the 307 row to another host is followed only because there is no body to give
// away.
Hop Get(std::string url) {
  Hop h;
  h.method = "GET";
  h.url = std::move(url);
  h.headers = {{"Cookie", "c=1"}, {"X-Other", "kept"}};
  return h;
}

// Joins the names in stored order, as in "Cookie,X-Other", so a comparison also catches a header
// that was reordered or duplicated. An empty list gives an empty string.
std::string HeaderNames(const Headers& headers) {
  std::string out;
  for (const Header& h : headers) out += (out.empty() ? "" : ",") + h.name;
  return out;
}

// The location is passed as a pointer so that a missing header (null) differs from an empty one,
// yet neither makes a redirect.
TEST(IsRedirect, OnlyTheFiveStatusesWithALocation) {
  const std::string loc = "/x", empty;
  for (int s : {301, 302, 303, 307, 308}) {
    EXPECT_TRUE(IsRedirect(s, &loc)) << s;
    EXPECT_FALSE(IsRedirect(s, nullptr)) << s;
    EXPECT_FALSE(IsRedirect(s, &empty)) << s;
  }
  // These statuses get a usable Location, so the status alone must rule them out.
  for (int s : {200, 300, 304, 305, 306, 309, 404}) EXPECT_FALSE(IsRedirect(s, &loc)) << s;
}

TEST(NextHop, FollowsWithTheUsualMethodRulesAndNeverSendsABodyAway) {
  struct Case {
    const char* name;
    Hop hop;
    int status;
    std::string location;
    // Expected next hop; empty want_url means refused with want_error.
    std::string want_url;
    // This and the next two fields are compared only for followed hops; refused rows leave them
    // blank.
    std::string want_method;
    bool want_body;
    std::string want_headers;
    // Text ending in ": " is matched as a prefix, because the parser's own wording follows it.
    // Other text must match in full.
    std::string want_error;
  } cases[] = {
      {"302 turns POST into GET", PostWithBody("http://api.test/a/b?s=1"), 302, "/c",
       "http://api.test/c", "GET", false, "Authorization,X-Other"},
      {"301 turns POST into GET", PostWithBody("http://api.test/a"), 301, "c?x=1",
       "http://api.test/c?x=1", "GET", false, "Authorization,X-Other"},
      {"303 turns POST into GET", PostWithBody("http://api.test/a"), 303, "http://api.test/d",
       "http://api.test/d", "GET", false, "Authorization,X-Other"},
      {"303 to another host drops credentials", PostWithBody("https://api.test/a"), 303,
       "https://other.test/d", "https://other.test/d", "GET", false, "X-Other"},
      {"307 keeps POST and body on the same host", PostWithBody("http://api.test/a"), 307,
       "/b", "http://api.test/b", "POST", true, "Content-Type,Authorization,X-Other"},
      {"308 same host, other port and scheme", PostWithBody("http://API.test:8080/a"), 308,
       "https://api.test:8443/b", "https://api.test:8443/b", "POST", true,
       "Content-Type,Authorization,X-Other"},
      {"307 with a body to another host", PostWithBody("http://api.test/a"), 307,
       "http://evil.test/steal?token=secret", "", "", false, "",
       "307 redirect to another host (http://evil.test) not followed: it would send the "
       "request body there"},
      {"308 with a body to another host", PostWithBody("https://api.test/a"), 308,
       "//evil.test/x", "", "", false, "",
       "308 redirect to another host (https://evil.test) not followed: it would send the "
       "request body there"},
      {"307 without a body goes anywhere", Get("http://rel.test/v"), 307,
       "http://mirror.test/v", "http://mirror.test/v", "GET", false, "X-Other"},
      {"302 GET relative with dot segments", Get("http://rel.test/a/b/c"), 302, "../x/./y",
       "http://rel.test/a/x/y", "GET", false, "Cookie,X-Other"},
      {"https to http refused", Get("https://rel.test/v"), 302, "http://rel.test/v", "", "",
       false, "", "302 redirect from https to http://rel.test refused"},
      {"https to http on another host refused", PostWithBody("https://api.test/a"), 303,
       "http://evil.test/a", "", "", false, "",
       "303 redirect from https to http://evil.test refused"},
      {"http to https is fine", Get("http://rel.test/v"), 301, "https://rel.test/v",
       "https://rel.test/v", "GET", false, "Cookie,X-Other"},
      {"other schemes refused", Get("http://rel.test/v"), 302, "file:///etc/passwd", "", "",
       false, "", "302 redirect to unsupported protocol scheme \"file\" refused"},
      {"fragment is never sent", Get("http://rel.test/a/b"), 302, "/c#part",
       "http://rel.test/c", "GET", false, "Cookie,X-Other"},
      {"fragment alone names the same URL", Get("http://rel.test/a/b?q"), 302, "#part",
       "http://rel.test/a/b?q", "GET", false, "Cookie,X-Other"},
      {"HEAD stays HEAD on a 303", [] {
         // Get has no parameter for the method, so a lambda called on the spot builds the hop and
         // changes it inside the table row.
         Hop h = Get("http://rel.test/a");
         h.method = "HEAD";
         return h;
       }(), 303, "/b", "http://rel.test/b", "HEAD", false, "Cookie,X-Other"},
      {"unparsable Location", Get("http://rel.test/a"), 302, "http://rel.test/\x1b]0;x\a", "",
       "", false, "", "failed to parse Location header of a 302 reply: "},
  };
  for (const Case& c : cases) {
    Result<Hop> next = NextHop(c.hop, RedirectReply(c.status, c.location));
    if (c.want_url.empty()) {
      // The failure text may read next->url because it is built only when the result is ok, which
      // is the very case that fails here.
      ASSERT_FALSE(next.ok()) << c.name << " went to " << next->url;
      const std::string msg = next.error().message();
      if (c.want_error.ends_with(": ")) {
        EXPECT_EQ(msg.rfind(c.want_error, 0), 0u) << c.name << ": " << msg;
      } else {
        EXPECT_EQ(msg, c.want_error) << c.name;
      }
      // The kind of error matters as well as its text: callers can get at temporary() only if a
      // TransportError is attached. The null check must come before the pointer is used.
      const auto* detail = next.error().As<TransportError>();
      ASSERT_NE(detail, nullptr) << c.name;
      // The same reply would be refused again, so the error must not present itself as a passing
      // fault.
      EXPECT_FALSE(detail->temporary()) << c.name;
      // The row with token=secret in its target would trip this if the message quoted the whole
      // URL; an Authorization value copied into the message would trip it too.
      EXPECT_EQ(msg.find("secret"), std::string::npos)
          << c.name << ": the target's path and query are not shown";
      continue;
    }
    // Stops the test before next is dereferenced, since a failed result holds no hop to compare.
    ASSERT_TRUE(next.ok()) << c.name << ": " << next.error().message();
    EXPECT_EQ(next->url, c.want_url) << c.name;
    EXPECT_EQ(next->method, c.want_method) << c.name;
    EXPECT_EQ(next->with_body, c.want_body) << c.name;
    EXPECT_EQ(HeaderNames(next->headers), c.want_headers) << c.name;
  }
}

// The target is on the same host and scheme, so the rules on hosts and downgrades have no say, and
// the body that cannot be replayed is the only ground for refusal.
TEST(NextHop, AStreamedBodyIsNeverSentTwice) {
  Hop h = PostWithBody("http://s3.test/b/k");
  // PUT also shows that a 302 rewrites POST but not other methods: below, the method stays PUT
  // while the body is dropped.
  h.method = "PUT";
  h.replayable = false;
  Result<Hop> next = NextHop(h, RedirectReply(307, "/b/k2"));
  ASSERT_FALSE(next.ok());
  EXPECT_EQ(next.error().message(),
            "307 redirect to http://s3.test not followed: the request body cannot be sent again");
  // A 302 sends no body, so there is nothing to send again.
  Result<Hop> moved = NextHop(h, RedirectReply(302, "/b/k2"));
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved->method, "PUT");
  EXPECT_FALSE(moved->with_body);
}

TEST(TooManyRedirects, NamesTheLimit) {
  // The limit is the caller's number and is repeated in the message, so 10 must show up as "10
  // redirects".
  Error err = TooManyRedirects(10);
  EXPECT_EQ(err.message(), "stopped after 10 redirects");
  // Guards the dereference on the next line, which asks for the same detail again.
  ASSERT_NE(err.As<TransportError>(), nullptr);
  EXPECT_EQ(err.As<TransportError>()->kind, TransportError::Kind::kTooManyRedirects);
}

}  // namespace
}  // namespace corvane::net
