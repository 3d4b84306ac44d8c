// The copy operation against the in-memory store, in-process: both
// directions, paged listings, and what a failing store turns into (copy
// error lines, the result text, nothing left behind).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_async_client.h"
#include "fake_s3.h"
#include "host_files.h"
#include "platform/env.h"
#include "transfer/copy.h"

namespace corvane::transfer {
namespace {

namespace stdfs = std::filesystem;
using net::testing::CannedReply;
using net::testing::FakeS3;
using net::testing::RecordedRequest;

class CopyFakeStore : public ::testing::Test {
 protected:
  // These variables belong to the process, so they replace whatever the host has set. Session
  // token and profile are emptied and the config files point nowhere, which leaves the fixed key
  // pair as the one to use.
  void SetUp() override {
    for (const auto& [name, value] :
         std::vector<std::pair<std::string, std::string>>{
             {"AWS_ACCESS_KEY_ID", "AK"},
             {"AWS_SECRET_ACCESS_KEY", "SK"},
             {"AWS_SESSION_TOKEN", ""},
             {"AWS_REGION", "us-east-1"},
             {"AWS_PROFILE", ""},
             {"AWS_CONFIG_FILE", "/nonexistent/config"},
             {"AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials"},
             {"S3_ENDPOINT_URL", FakeS3::kEndpoint}}) {
      ASSERT_TRUE(platform::Setenv(name, value).ok());
    }
    store_.CreateBucket("bucket");
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = corvane::testing::U8Path(scratch_.path());
  }

  Error Run(const std::string& src, const std::string& dst, const Context& ctx = Context()) {
    CopyHooks h;
    h.write_stderr = [this](std::string_view s) {
      std::lock_guard<std::mutex> l(mu_);
      err_.append(s);
    };
    h.write_stdout = [this](std::string_view s) {
      std::lock_guard<std::mutex> l(mu_);
      out_.append(s);
    };
    h.exit = [](int status) { FAIL() << "exit(" << status << ") called"; };
    h.make_progress = [](bool) -> std::unique_ptr<Progress> { return std::make_unique<InertProgress>(); };
    h.make_http = [this](net::EventLoop* loop) -> std::unique_ptr<net::AsyncClient> {
      auto client = std::make_unique<net::testing::FakeAsyncClient>(loop, store_.fake_client());
      if (shape_) client->Shape(shape_);
      client_ = client.get();
      return client;
    };
    CopyRequest req;
    req.source = src;
    req.destination = dst;
    return Copy(ctx, req, h);
  }

  // Paths with "/" on every host (the scratch directory's form).
  std::string P(const std::string& rel) const { return scratch_ / rel; }
  void WriteFile(const std::string& rel, const std::string& data) const {
    stdfs::create_directories(corvane::testing::U8Path(P(rel)).parent_path());
    corvane::testing::WriteWholeFile(P(rel), data);
  }
  std::string ReadFile(const std::string& rel) const {
    return corvane::testing::ReadWholeFile(P(rel));
  }
  // Lists the regular files below the scratch directory as sorted relative paths, since the order
  // of a directory walk is unspecified. Any extra file shows up here, including a temporary one
  // left behind; empty directories don't. The paths are taken as UTF-8 with "/" on every host.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const auto& e : stdfs::recursive_directory_iterator(dir_)) {
      if (!e.is_regular_file()) continue;
      const std::u8string rel = stdfs::relative(e.path(), dir_).generic_u8string();
      out.emplace_back(rel.begin(), rel.end());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  FakeS3 store_;
  // Scripts the store's replies beyond what it does itself (stalls).
  std::function<void(const RecordedRequest&, net::testing::AsyncReply*)> shape_;
  std::atomic<net::testing::FakeAsyncClient*> client_{nullptr};  // the copy's, while it runs
  corvane::testing::ScratchDir scratch_{"copy_fake_store"};
  stdfs::path dir_;
  std::mutex mu_;
  std::string err_, out_;
};

TEST_F(CopyFakeStore, NoMoreThan256ObjectsAreInFlightAndTheRestWaitForAPlace) {
  // 300 files, and a store that holds every reply it gets before it is let
  // go: the copy puts 256 objects in flight and admits the rest only once
  // places are free.
  for (int i = 0; i < 300; ++i) WriteFile("many/f" + std::to_string(1000 + i), "x");
  std::atomic<int> held{0};
  std::atomic<bool> holding{true};
  shape_ = [&](const RecordedRequest& r, net::testing::AsyncReply* reply) {
    if (r.method != "PUT" || !holding) return;
    reply->hold = true;
    ++held;
  };
  std::atomic<int> seen_held{0};
  std::thread releaser([&] {
    // Generous bounds that only a hang would reach.
    for (int i = 0; i < 60000 && held < 256; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Room for a copy that admitted too many to show it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    seen_held = held.load();
    holding = false;
    while (client_ == nullptr) std::this_thread::yield();
    client_.load()->Release();
  });
  Error err = Run(P("many"), "s3://bucket/many/");
  releaser.join();
  ASSERT_TRUE(err.ok()) << err.message() << err_;
  EXPECT_EQ(seen_held.load(), 256);
  EXPECT_EQ(store_.Objects("bucket").size(), 300u);
}

// The directory's own name becomes part of the keys: photos copied to root/ gives root/photos/...
// On the way back, the part before the star is cut off, so the tree returns as down/photos. The
// empty file must survive both ways.
TEST_F(CopyFakeStore, TreeGoesUpAndComesBackByteIdentical) {
  WriteFile("up/photos/a.jpg", "\xff\xd8\xff jpeg a");
  WriteFile("up/photos/2024/notes", "hello");
  WriteFile("up/photos/empty", "");
  ASSERT_TRUE(Run(P("up/photos"), "s3://bucket/root/").ok()) << err_;
  EXPECT_EQ(store_.Objects("bucket"),
            (std::map<std::string, std::string>{{"root/photos/2024/notes", "hello"},
                                                {"root/photos/a.jpg", "\xff\xd8\xff jpeg a"},
                                                {"root/photos/empty", ""}}));
  // The first type comes from the extension. The file "notes" has none, so its type comes from the
  // content.
  EXPECT_EQ(store_.ContentType("bucket", "root/photos/a.jpg"), "image/jpeg");
  EXPECT_EQ(store_.ContentType("bucket", "root/photos/2024/notes"), "text/plain; charset=utf-8");

  stdfs::create_directories(P("down"));
  store_.page_size = 2;  // the listing takes two pages
  ASSERT_TRUE(Run("s3://bucket/root/*", P("down")).ok()) << err_;
  EXPECT_EQ(ReadFile("down/photos/a.jpg"), "\xff\xd8\xff jpeg a");
  EXPECT_EQ(ReadFile("down/photos/2024/notes"), "hello");
  EXPECT_EQ(ReadFile("down/photos/empty"), "");
  EXPECT_EQ(err_, "");
  EXPECT_EQ(out_, "");
}

TEST_F(CopyFakeStore, RefusedObjectFailsAloneInThePerObjectForm) {
  store_.Put("bucket", "root/a.txt", "aaa");
  store_.Put("bucket", "root/b.txt", "bbb");
  // Refuses the GET of one object. For other requests it returns no reply, and the store answers
  // them itself.
  store_.intercept = [](const RecordedRequest& r) -> std::optional<CannedReply> {
    if (r.method == "GET" && r.url.find("/root/b.txt") != std::string::npos) {
      return net::testing::Reply(403, net::testing::S3ErrorDoc("AccessDenied", "Access Denied"));
    }
    return std::nullopt;
  };
  stdfs::create_directories(P("down"));
  Error err = Run("s3://bucket/root/*", P("down"));
  // The returned error keeps the message with its line break, while the line on stderr has it
  // flattened. That line names the copy of the single object, not the command with the star.
  const std::string want =
      "AccessDenied: Access Denied\n\tstatus code: 403, request id: RID, host id: HID";
  EXPECT_EQ(err.message(), "1 error occurred:\n\t* " + want + "\n\n");
  EXPECT_EQ(err_, "ERROR \"cp s3://bucket/root/b.txt " + P("down/b.txt") +
                      "\": AccessDenied: Access Denied status code: 403, request id: RID, host "
                      "id: HID\n");
  EXPECT_EQ(Files(), std::vector<std::string>{"down/a.txt"});
}

// No object is involved in this failure, so the line quotes the whole command, with its flag and
// the star, in place of a single object's copy.
TEST_F(CopyFakeStore, NothingMatchedNamesTheCopyCommand) {
  stdfs::create_directories(P("down"));
  Error err = Run("s3://bucket/none/*", P("down"));
  EXPECT_EQ(err.message(), "1 error occurred:\n\t* no object found\n\n");
  EXPECT_EQ(err_, "ERROR \"cp --show-progress=true s3://bucket/none/* " + P("down") +
                      "\": no object found\n");
}

TEST_F(CopyFakeStore, NamesThatAreTheDestinationItselfAreRefusedAlone) {
  // Each of these keys names, below the listed prefix, the destination
  // directory itself. They fail one by one like a name that climbs out,
  // and nothing is written anywhere: not in the destination, not beside it.
  const std::string keys[] = {"root/.", "root/x/..", "root/a/b/../..", "root/.//."};
  for (const std::string& key : keys) store_.Put("bucket", key, "evil");
  store_.Put("bucket", "root/./", "");  // a folder marker: skipped without a word
  store_.Put("bucket", "root/ok.txt", "ok");
  // The destination lies one level down, so a file written beside it would still be inside the
  // scratch directory, where Files() sees it.
  stdfs::create_directories(P("in/dl"));
  Error err = Run("s3://bucket/root/*", P("in/dl"));
  ASSERT_FALSE(err.ok());
  const std::string command = "cp --show-progress=true s3://bucket/root/* " + P("in/dl");
  std::vector<std::string> lines;
  for (const std::string& key : keys) {
    // Cuts off "root/", five characters: the message names the object relative to the listed
    // prefix, so "root/x/.." is reported as "x/..".
    const std::string name = key.substr(5);
    lines.push_back("ERROR \"" + command + "\": object name \"" + name +
                    "\" names the directory \"" + P("in/dl") + "\" itself\n");
  }
  std::vector<std::string> got;
  // Splits the captured text into lines and keeps their newlines. Both lists are then sorted,
  // because the order in which parallel copies fail is not fixed.
  for (size_t b = 0, e; (e = err_.find('\n', b)) != std::string::npos; b = e + 1) {
    got.push_back(err_.substr(b, e - b + 1));
  }
  std::sort(lines.begin(), lines.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, lines);
  EXPECT_EQ(err.message().rfind("4 errors occurred:\n\t* object name ", 0), 0u) << err.message();
  EXPECT_EQ(Files(), std::vector<std::string>{"in/dl/ok.txt"});

  // A single key whose last element is "." is refused the same way.
  err_.clear();
  err = Run("s3://bucket/root/.", P("in/dl"));
  EXPECT_EQ(err.message(), "1 error occurred:\n\t* object name \".\" names the directory \"" +
                               P("in/dl") + "\" itself\n\n");
  EXPECT_EQ(Files(), std::vector<std::string>{"in/dl/ok.txt"});
}

// The prefix ends in a slash after the 7, so the object of user 8 is left out. The key "sub/" is a
// folder marker and makes no file of its own; the directory is there for b.txt.
TEST_F(CopyFakeStore, DownloadReplacesFilesAndMakesDirectoriesSkippingFolderMarkers) {
  store_.Put("bucket", "root/users/7/a.txt", "A");
  store_.Put("bucket", "root/users/7/sub/", "");
  store_.Put("bucket", "root/users/7/sub/b.txt", "BB");
  store_.Put("bucket", "root/users/8/other.txt", "no");
  // Longer than its replacement on purpose: writing over it without cutting it off would leave a
  // tail that the content check finds.
  WriteFile("dl/a.txt", "stale, and longer than the new content");
  ASSERT_TRUE(Run("s3://bucket/root/users/7/*", P("dl")).ok()) << err_;
  EXPECT_EQ(Files(), (std::vector<std::string>{"dl/a.txt", "dl/sub/b.txt"}));
  EXPECT_EQ(ReadFile("dl/a.txt"), "A");
  EXPECT_EQ(ReadFile("dl/sub/b.txt"), "BB");

  // A single object replaces the file of its name.
  store_.Put("bucket", "root/users/7/sub/b.txt", "new");
  // Without a star the source is one object, and it lands in the destination directory under the
  // last element of its key.
  ASSERT_TRUE(Run("s3://bucket/root/users/7/sub/b.txt", P("dl/sub")).ok()) << err_;
  EXPECT_EQ(ReadFile("dl/sub/b.txt"), "new");
  EXPECT_EQ(Files(), (std::vector<std::string>{"dl/a.txt", "dl/sub/b.txt"}));
  EXPECT_EQ(err_, "");
}

TEST_F(CopyFakeStore, CancelledDownloadWritesNoLinesAndLeavesNoTemporaryFiles) {
  for (int i = 0; i < 8; ++i) store_.Put("bucket", "c/" + std::to_string(i), std::string(100, 'a' + i));
  Context ctx = Context().WithCancel();
  std::atomic<int> stalled{0};
  // The last four objects' replies never come (the store holds them until
  // the copy is cancelled), so the cancellation cuts them off.
  shape_ = [&stalled](const RecordedRequest& r, net::testing::AsyncReply* reply) {
    const std::string key = r.url.substr(r.url.rfind('/') + 1);
    if (r.method != "GET" || key.size() != 1 || key[0] < '4') return;
    ++stalled;
    reply->stall = true;
  };
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    // Cancel once the four quick objects are in place and the four slow
    // ones are all being fetched: each of those then fails on its own.
    while (!done) {
      int finished = stalled == 4 ? 0 : -1;
      for (int i = 0; i < 4; ++i) finished += stdfs::exists(corvane::testing::U8Path(P("dl/" + std::to_string(i))));
      if (finished == 4) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ctx.Cancel();
  });
  stdfs::create_directories(corvane::testing::U8Path(P("dl")));
  Error err = Run("s3://bucket/c/*", P("dl"), ctx);
  done = true;
  canceller.join();
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message().rfind("4 errors occurred:\n\t* RequestCanceled: ", 0), 0u) << err.message();
  EXPECT_EQ(err_, "");
  EXPECT_EQ(Files(), (std::vector<std::string>{"dl/0", "dl/1", "dl/2", "dl/3"}));
}

// Many file systems allow 255 bytes for a name. A temporary name made by adding to the final one
// would not fit here, and for the name of 250 it would have just five characters to spare. The
// count at the end shows that no such file stays behind.
TEST_F(CopyFakeStore, LongNamesArriveUnderTheirFullName) {
  const std::string name(250, 'n');
  store_.Put("bucket", "root/" + name, "long");
  store_.Put("bucket", "root/" + std::string(255, 'm'), "longest");
  stdfs::create_directories(P("dl"));
  ASSERT_TRUE(Run("s3://bucket/root/*", P("dl")).ok()) << err_;
  EXPECT_EQ(ReadFile("dl/" + name), "long");
  EXPECT_EQ(ReadFile("dl/" + std::string(255, 'm')), "longest");
  EXPECT_EQ(Files().size(), 2u);
}

}  // namespace
}  // namespace corvane::transfer
