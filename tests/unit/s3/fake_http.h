// What the S3 client's unit tests share: the in-process HTTP client, a fixed
// environment, the store's error document, and a loop of the test's own on
// which the requests' state machines run (LoopHarness: a ManualLoop whose
// clock moves only when the test lets it, the blocking work run on it, and
// an asynchronous client answering through the test's FakeClient).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fake_async_client.h"
#include "fake_client.h"
#include "fake_s3.h"
#include "inline_offload.h"
#include "manual_loop.h"
#include "s3/bucket_client.h"
#include "s3/config.h"
#include "s3/s3_call.h"

namespace corvane::s3::testing {

using net::testing::CannedReply;
using net::testing::FakeClient;
using net::testing::RecordedRequest;

/// An environment of fixed values (everything else unset).
inline EnvLookup FixedEnv(std::map<std::string, std::string> vars) {
  auto m = std::make_shared<std::map<std::string, std::string>>(std::move(vars));
  return [m](const std::string& name) -> std::optional<std::string> {
    auto it = m->find(name);
    if (it == m->end()) return std::nullopt;
    return it->second;
  };
}

/// The base environment of these tests: keys, no home files, no metadata
/// service.
inline std::map<std::string, std::string> BaseEnv() {
  return {{"AWS_ACCESS_KEY_ID", "AKID"},
          {"AWS_SECRET_ACCESS_KEY", "SECRET"},
          {"HOME", "/nonexistent-home"},
          {"AWS_EC2_METADATA_DISABLED", "true"}};
}

inline std::string ErrorDoc(const std::string& code, const std::string& message) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>" + code + "</Code><Message>" +
         message + "</Message><RequestId>RID</RequestId><HostId>HID</HostId></Error>";
}

/// The loop, offload and asynchronous client of one test, answering through
/// `backing` (a FakeClient of the test's, or FakeS3's).
struct LoopHarness {
  explicit LoopHarness(const net::testing::FakeClient* backing)
      : async(std::make_unique<net::testing::FakeAsyncClient>(&loop, backing)) {}
  /// Answering as `store` does.
  explicit LoopHarness(const net::testing::FakeS3& store) : async(store.AsyncClientOn(&loop)) {}
  /// Points `o`'s requests at this harness.
  void Wire(ClientOptions* o) {
    o->async = async.get();
    o->offload = &offload;
  }
  /// Runs the loop until `done()`, moving its clock to each timer in turn
  /// (backoffs and idle limits take no time). False when the loop ran dry
  /// first.
  bool RunUntil(const std::function<bool()>& done) {
    for (;;) {
      loop.RunPending();
      if (done()) return true;
      if (!loop.AdvanceToNextTimer()) {
        loop.RunPending();
        return done();
      }
    }
  }

  corvane::testing::ManualLoop loop;
  corvane::testing::InlineOffload offload{&loop};
  std::unique_ptr<net::AsyncClient> async;
};

/// An owner of one S3Call that keeps a 2xx body and the outcome.
struct CallOwner final : S3Call::Owner {
  void OnAttempt() override {
    body.clear();
    ++attempts;
  }
  Result<net::Flow> OnReplyBody(const net::Response&, std::string_view chunk) override {
    body.append(chunk);
    return net::Flow::kGo;
  }
  void OnDone(const Error& e) override {
    err = e;
    done = true;
  }
  std::string body;
  int attempts = 0;
  bool done = false;
  Error err;
};

/// Runs `req` to its end on `h`; `*resp` gets the last reply's head and
/// `*body` (when not null) a 2xx body.
inline Error RunCall(LoopHarness& h, const BucketClient& client, S3Request req,
                     net::Response* resp = nullptr, std::string* body = nullptr,
                     const Context& ctx = Context()) {
  req.read_body = req.read_body || body != nullptr;
  S3Call call;
  CallOwner owner;
  h.loop.Post([&] { call.Start(ctx, client, req, &owner); });
  if (!h.RunUntil([&] { return owner.done; })) return Error::New("the request never ended");
  if (resp) *resp = call.response();
  if (body) *body = owner.body;
  return owner.err;
}

}  // namespace corvane::s3::testing
