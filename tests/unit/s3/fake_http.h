// What the S3 client's unit tests share: the in-process HTTP client, a fixed
// environment, the store's error document, and a loop of the test's own on
// which the requests' state machines run (LoopHarness: a ManualLoop whose
// clock moves only when the test lets it, the blocking work run on it, and
// an asynchronous client answering through the test's FakeClient).
#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <thread>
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
#include "net/curl_async.h"
#include "net/event_loop.h"
#include "platform/pool_offload.h"
#include "platform/work_pool.h"
#include "s3/bucket_client.h"
#include "s3/config.h"
#include "s3/s3_call.h"
#include "s3/download.h"
#include "s3/list.h"
#include "s3/stat.h"
#include "s3/lost_uploads.h"
#include "s3/upload.h"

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

/// A loop that a test runs requests on: posts to it, and waits until
/// `done()`, which is evaluated on the loop's thread.
struct TestLoop {
  virtual ~TestLoop() = default;
  virtual Loop& loop() = 0;
  virtual bool RunUntil(const std::function<bool()>& done) = 0;
};

/// The loop, offload and asynchronous client of one test, answering through
/// `backing` (a FakeClient of the test's, or FakeS3's).
struct LoopHarness final : TestLoop {
  explicit LoopHarness(const net::testing::FakeClient* backing)
      : async(std::make_unique<net::testing::FakeAsyncClient>(&loop_, backing)) {}
  /// Answering as `store` does.
  explicit LoopHarness(const net::testing::FakeS3& store) : async(store.AsyncClientOn(&loop_)) {}
  /// Points `o`'s requests at this harness.
  void Wire(ClientOptions* o) {
    o->async = async.get();
    o->offload = &offload;
  }
  /// Runs the loop until `done()`, moving its clock to each timer in turn
  /// (backoffs and idle limits take no time). False when the loop ran dry
  /// first.
  Loop& loop() override { return loop_; }
  bool RunUntil(const std::function<bool()>& done) override {
    for (;;) {
      loop_.RunPending();
      if (done()) return true;
      if (!loop_.AdvanceToNextTimer()) {
        loop_.RunPending();
        return done();
      }
    }
  }

  corvane::testing::ManualLoop loop_;
  corvane::testing::InlineOffload offload{&loop_};
  std::unique_ptr<net::AsyncClient> async;
};

/// An event loop on a thread of its own with the fake asynchronous client on
/// it, answering through `backing`, and a work pool for the offload: for
/// code that waits on a loop from threads of its own (region discovery).
struct FakeLoopHarness final : TestLoop {
  explicit FakeLoopHarness(const net::testing::FakeClient* backing)
      : event_loop(std::move(net::EventLoop::Start()).value()) {
    async = std::make_unique<net::testing::FakeAsyncClient>(event_loop.get(), backing);
    offload = std::make_unique<platform::PoolOffload>(&pool, event_loop.get());
  }
  ~FakeLoopHarness() override {
    async.reset();
    event_loop.reset();
  }
  void Wire(ClientOptions* o) {
    o->async = async.get();
    o->offload = offload.get();
  }
  Loop& loop() override { return *event_loop; }
  bool RunUntil(const std::function<bool()>& done) override;

  platform::WorkPool pool{2};
  std::unique_ptr<net::EventLoop> event_loop;
  std::unique_ptr<net::AsyncClient> async;
  std::unique_ptr<platform::PoolOffload> offload;
};

/// Waits until `done()` holds on `loop`'s thread, looking every
/// millisecond for a minute at most (only a hang fails this).
inline bool WaitOnLoop(Loop& loop, const std::function<bool()>& done) {
  for (int i = 0; i < 60000; ++i) {
    std::promise<bool> seen;
    std::future<bool> got = seen.get_future();
    loop.Post([&] { seen.set_value(done()); });
    if (got.get()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

inline bool FakeLoopHarness::RunUntil(const std::function<bool()>& done) {
  return WaitOnLoop(*event_loop, done);
}

/// The program's own engine for tests against a server on a socket: an
/// event loop on a thread of its own, the libcurl client on it, and a work
/// pool for the offload.
struct RealLoopHarness final : TestLoop {
  RealLoopHarness() : event_loop(std::move(net::EventLoop::Start()).value()) {
    curl = std::make_unique<net::CurlAsyncClient>(event_loop.get());
    offload = std::make_unique<platform::PoolOffload>(&pool, event_loop.get());
  }
  ~RealLoopHarness() override {
    curl.reset();
    // The loop ends before the offload it runs tasks of.
    event_loop.reset();
  }
  void Wire(ClientOptions* o) {
    o->async = curl.get();
    o->offload = offload.get();
  }
  Loop& loop() override { return *event_loop; }
  bool RunUntil(const std::function<bool()>& done) override {
    return WaitOnLoop(*event_loop, done);
  }

  platform::WorkPool pool{2};
  std::unique_ptr<net::EventLoop> event_loop;
  std::unique_ptr<net::CurlAsyncClient> curl;
  std::unique_ptr<platform::PoolOffload> offload;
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

/// Runs an upload to its end on `h`.
inline Error RunUpload(TestLoop& h, const BucketClient& client, const std::string& key,
                       const UploadSource& source, const TransferSettings& settings,
                       const std::string& content_type, const ProgressFn& progress = nullptr,
                       const NoticeFn& notice = nullptr, const Context& ctx = Context()) {
  struct Done final : ObjectUpload::Done {
    void OnUploaded(const Error& e) override {
      err = e;
      ended = true;
    }
    Error err;
    bool ended = false;
  } done;
  ObjectUpload upload;
  h.loop().Post([&] {
    upload.Start(ctx, client, key, &source, settings, content_type, &progress, &notice, &done);
  });
  if (!h.RunUntil([&] { return done.ended; })) return Error::New("the upload never ended");
  return done.err;
}

inline Error RunCall(TestLoop& h, const BucketClient& client, S3Request req,
                     net::Response* resp = nullptr, std::string* body = nullptr,
                     const Context& ctx = Context());

/// Runs the download of `key` to its end on `h`, its bytes placed in
/// `*data` as they arrive (a restart empties it).
inline DownloadResult RunDownload(TestLoop& h, const BucketClient& client, const std::string& key,
                                  const TransferSettings& settings, std::string* data,
                                  const ProgressFn& progress = nullptr,
                                  const Context& ctx = Context()) {
  struct Sink final : DownloadSink {
    void OnSize(int64_t) override {}
    Result<net::Flow> Place(int64_t off, std::string_view chunk, Written*) override {
      if (static_cast<int64_t>(data->size()) < off + static_cast<int64_t>(chunk.size())) {
        data->resize(off + chunk.size());
      }
      data->replace(off, chunk.size(), chunk);
      return net::Flow::kGo;
    }
    Result<net::Flow> Restart(Written*) override {
      data->clear();
      return net::Flow::kGo;
    }
    std::string* data = nullptr;
  } sink;
  sink.data = data;
  struct Done final : ObjectDownload::Done {
    void OnDownloaded(const DownloadResult& r) override {
      result = r;
      ended = true;
    }
    DownloadResult result;
    bool ended = false;
  } done;
  ObjectDownload download;
  h.loop().Post([&] {
    download.Start(ctx, client, key, settings, &sink, &progress, -1, &done);
  });
  if (!h.RunUntil([&] { return done.ended; })) {
    DownloadResult never;
    never.error = Error::New("the download never ended");
    return never;
  }
  return done.result;
}

/// Runs a HEAD of `key` on `h`.
inline Result<ObjectInfo> RunStat(TestLoop& h, const BucketClient& client, const std::string& key) {
  S3Request req;
  StatRequest(key, &req);
  net::Response resp;
  if (Error err = RunCall(h, client, req, &resp)) return err;
  return ObjectInfoOf(resp);
}

/// Runs a listing to its end on `h`, every page asked for at once; `emit`
/// sees each entry (false: the listing ends there, well).
inline Error RunListing(TestLoop& h, const BucketClient& client, const ListParams& params,
                        const std::function<bool(const ListedObject&)>& emit,
                        const Context& ctx = Context()) {
  struct Sink final : Listing::Sink {
    void OnPage(std::vector<ListedObject>* entries) override {
      for (const ListedObject& o : *entries) {
        if (!(*emit)(o)) return listing->More(false);
      }
      listing->More();
    }
    void OnListed(const Error& e) override {
      err = e;
      ended = true;
    }
    const std::function<bool(const ListedObject&)>* emit = nullptr;
    Listing* listing = nullptr;
    Error err;
    bool ended = false;
  } sink;
  Listing listing;
  sink.emit = &emit;
  sink.listing = &listing;
  h.loop().Post([&] { listing.Start(ctx, client, params, &sink); });
  if (!h.RunUntil([&] { return sink.ended; })) return Error::New("the listing never ended");
  return sink.err;
}

/// Runs the look for what `lost` may have opened of `key` on `h`.
inline LeftOpen RunLostUploadsLook(TestLoop& h, const BucketClient& client,
                                   const std::string& key, const LostUploads& lost,
                                   const std::string& keep) {
  struct Done final : LostUploadsLook::Done {
    void OnLooked(const LeftOpen& l) override {
      left = l;
      ended = true;
    }
    LeftOpen left;
    bool ended = false;
  } done;
  LostUploadsLook look;
  h.loop().Post([&] { look.Start(Context(), client, key, lost, keep, &done); });
  EXPECT_TRUE(h.RunUntil([&] { return done.ended; })) << "the look never ended";
  return done.left;
}

/// Runs `req` to its end on `h`; `*resp` gets the last reply's head and
/// `*body` (when not null) a 2xx body.
inline Error RunCall(TestLoop& h, const BucketClient& client, S3Request req,
                     net::Response* resp, std::string* body, const Context& ctx) {
  req.read_body = req.read_body || body != nullptr;
  S3Call call;
  CallOwner owner;
  h.loop().Post([&] { call.Start(ctx, client, req, &owner); });
  if (!h.RunUntil([&] { return owner.done; })) return Error::New("the request never ended");
  if (resp) *resp = call.response();
  if (body) *body = owner.body;
  return owner.err;
}

}  // namespace corvane::s3::testing
