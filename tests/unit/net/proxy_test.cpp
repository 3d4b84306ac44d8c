/*
 * Checks which proxy ProxyForUrl picks for a URL. Each row hands in its own variables through a
 * lookup callback instead of setting them in the process, so rows do not affect one another.
 */
#include "net/proxy.h"

#include <gtest/gtest.h>

#include <map>

namespace corvane::net {
namespace {

struct Case {
  std::map<std::string, std::string> env;
  std::string url;
  // Empty when the request must go direct.
  std::string want;
};

TEST(ProxyTest, GoRules) {
  const Case cases[] = {
      {{{"HTTPS_PROXY", "proxy:3128"}}, "https://s3.amazonaws.com/b", "http://proxy:3128"},
      {{{"https_proxy", "http://p:1"}}, "https://example.com", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}}, "https://example.com", ""},  // no fallback for https
      {{{"HTTP_PROXY", "http://p:1"}}, "http://example.com/x", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}}, "http://127.0.0.1:9000/x", ""},  // loopback
      {{{"HTTP_PROXY", "http://p:1"}}, "http://localhost:9000/x", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "http://a.example.com", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "http://example.com", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}}, "http://example.com", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"no_proxy", "*"}}, "http://x.org", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "http://10.1.2.3/", ""},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "x.org:8080"}}, "http://x.org/", "http://p:1"},
      {{{"HTTP_PROXY", "http://p:1"}, {"NO_PROXY", "x.org:8080"}}, "http://x.org:8080/", ""},
  };
  for (const Case& c : cases) {
    // A variable missing from the row reads as an empty string, so unset and empty look alike to
    // ProxyForUrl.
    auto env = [&](const std::string& k) {
      auto it = c.env.find(k);
      return it == c.env.end() ? std::string() : it->second;
    };
    EXPECT_EQ(ProxyForUrl(c.url, env), c.want) << c.url;
  }
}

}  // namespace
}  // namespace corvane::net
