// What the release server's replies are read for: a reply other than 200 is
// read no further than the start its debug error shows, however much the
// server sends; a 200 goes to its reader whole.
#include "update/release_get.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace corvane::update {
namespace {

// A server that sends the head of `status` and then a body without end, in
// pieces of 1000 bytes, until the sink refuses one. It gives up on its own
// after `give_up` bytes (and reports a complete reply), so a client that
// reads on fails its test instead of hanging it.
class EndlessBody final : public net::Client {
 public:
  EndlessBody(int status, size_t give_up) : status_(status), give_up_(give_up) {}
  Error Do(const Context&, const net::Request&, net::Response* resp,
           const net::BodySink& sink) const override {
    *resp = net::Response();
    resp->status = status_;
    resp->reason = status_ == 200 ? "OK" : "Not Found";
    const std::string piece(1000, 'n');
    for (size_t sent = 0; sent < give_up_; sent += piece.size()) {
      if (Error err = sink(*resp, piece)) return err;
      offered += piece.size();
    }
    return Error();
  }
  mutable std::atomic<size_t> offered{0};  // bytes the sink took

 private:
  int status_;
  size_t give_up_;
};

TEST(ReleaseGet, RepliesOtherThan200AreReadOnlyAsFarAsTheyAreShown) {
  struct Case {
    int status;
    size_t give_up;
    size_t want;  // bytes the caller's sink receives
  };
  const Case cases[] = {
      {404, size_t{64} << 20, kMaxOtherReplyBody},
      {500, size_t{64} << 20, kMaxOtherReplyBody},
      {404, 3000, 3000},
      {200, 200000, 200000},
  };
  for (const Case& c : cases) {
    EndlessBody http(c.status, c.give_up);
    std::string got;
    Result<GetReply> reply =
        Get(Context(), http, "http://rel.test/x", "ua",
            [&](const net::Response&, std::string_view chunk) {
              got.append(chunk);
              return Error();
            });
    ASSERT_TRUE(reply.ok()) << c.status << ": " << reply.error().message();
    EXPECT_EQ(reply->head.status, c.status);
    EXPECT_TRUE(reply->read_error.ok()) << c.status << ": " << reply->read_error.message();
    EXPECT_EQ(got.size(), c.want) << c.status;
    EXPECT_LE(http.offered.load(), c.want + 1000) << c.status;
  }
}

}  // namespace
}  // namespace corvane::update
