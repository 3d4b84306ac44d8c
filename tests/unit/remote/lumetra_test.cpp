/*
 * Runs the upload sync's polling loop against a scripted service, without network or real waiting.
 * FakeService hands out prepared replies and records request bodies, addresses, bar values and
 * waits; SyncTest builds the token and the Remote, passes the fake's Env to LumetraSyncUploadWith
 * and captures what is logged. The tests then compare the recordings with the script. SyncTarget
 * and the parsing of UploadSyncResponse are checked directly at the end.
 */
#include "remote/lumetra.h"

#include <gtest/gtest.h>

#include <deque>

#include "console/logger.h"
#include "remote/transfer_hooks.h"

namespace corvane::remote {
namespace {

// A scripted sync endpoint: each poll takes the next reply (or error) and
// records the request body; the bar's values and the waits are recorded.
struct FakeService {
  struct Reply {
    Reply(std::string s, int64_t p = 0, std::string i = "", Error e = Error())
        : status(std::move(s)), progress(p), id(std::move(i)), err(std::move(e)) {}
    std::string status;
    int64_t progress;
    std::string id;
    Error err;
  };
  // Consumed from the front, one per request, so a script has to end with a terminal status or an
  // error.
  std::deque<Reply> replies;
  std::vector<nlohmann::json> bodies;
  std::vector<std::string> urls;
  std::vector<int64_t> bar;
  int bars_shown = 0;
  int waits = 0;

  // The callbacks hold a pointer to this object, so the fake must outlive the SyncEnv and must not
  // be moved while it is in use.
  SyncEnv Env() {
    SyncEnv env;
    env.post = [this](const Context&, const std::string& url, const nlohmann::json& body,
                      UploadSyncResponse* reply) -> Error {
      // Recorded before the reply is chosen, so a request that ends in an error is counted too.
      urls.push_back(url);
      bodies.push_back(body);
      // Without this a loop that misses its terminal status would poll forever and hang the test.
      if (replies.empty()) return Error::New("script ran out");
      Reply r = replies.front();
      replies.pop_front();
      if (r.err) return r.err;
      reply->SyncStatus = r.status;
      reply->SyncProgress = r.progress;
      reply->SyncId = r.id;
      return Error();
    };
    env.wait = [this](const Context&) { ++waits; };
    env.show_bar = [this] {
      ++bars_shown;
      return std::function<void(int64_t)>([this](int64_t v) { bar.push_back(v); });
    };
    return env;
  }
};

class SyncTest : public ::testing::Test {
 protected:
  SyncTest() : logger_(Logger::Clock::now()) {}
  Remote MakeRemote(TokenInfo t) { return Remote(std::move(t), &logger_); }
  TokenInfo Token() {
    TokenInfo t;
    t.Product = "lumetra";
    // Base and sync address both bring a slash here; the URL recorded by the fake must have only
    // one.
    t.ApiBaseUrl = "https://api.example/";
    t.UploadSyncUrl = "/sync";
    t.TargetDir = "/";
    return t;
  }
  Error Run(TokenInfo t, const std::string& key, FakeService* svc, std::string* log = nullptr) {
    Remote r = MakeRemote(std::move(t));
    // The logger's lines go to standard output, so the capture has to surround the whole run.
    testing::internal::CaptureStdout();
    Error err = LumetraSyncUploadWith(ctx_, r, key, svc->Env());
    std::string out = testing::internal::GetCapturedStdout();
    if (log) *log = out;
    return err;
  }
  Logger logger_;
  Context ctx_;
};

TEST_F(SyncTest, BarFollowsTheRepliesAndTheIdIsCarried) {
  FakeService svc;
  svc.replies = {{"Pending", 0, "job-1"}, {"Running", 0, ""}, {"Running", 0, "job-2"},
                 {"Running", 60, ""},     {"Running", 0, ""}, {"Completed", 0, ""}};
  std::string log;
  ASSERT_TRUE(Run(Token(), "root/users/7/photos", &svc, &log).ok());
  // "Pending" shows 5. "Running" without progress shows a creeping value that starts at 30 and
  // gains 5 each time: 30, then 35. The reported 60 is shown as it is and does not move that
  // value, so the next reply without progress gives 40.
  EXPECT_EQ(svc.bar, (std::vector<int64_t>{5, 30, 35, 60, 40, 100}));
  // Six requests need five waits; none follows the terminal reply.
  EXPECT_EQ(svc.waits, 5);
  ASSERT_EQ(svc.bodies.size(), 6u);
  EXPECT_EQ(svc.bodies[0].dump(), R"({"from":"root/users/7/photos","to":"/photos"})");
  // The first id received is kept: neither an empty id nor "job-2" replaces "job-1".
  for (size_t i = 1; i < svc.bodies.size(); ++i) {
    EXPECT_EQ(svc.bodies[i].dump(), R"({"from":"root/users/7/photos","sync_id":"job-1","to":"/photos"})");
  }
  EXPECT_EQ(svc.urls[0], "https://api.example/sync");
  size_t syncing = log.find("] Syncing...\n");
  size_t done = log.find("] Done...\n");
  ASSERT_NE(syncing, std::string::npos);
  ASSERT_NE(done, std::string::npos);
  EXPECT_LT(syncing, done);
}

// The first request has no sync_id key at all; from the second on it is present, even when empty.
// "job-9" fills it and "job-10" then comes too late. A "Failed" status ends the polling, but the
// run itself returns no error.
TEST_F(SyncTest, AnEmptyIdIsSentUntilARealOneArrives) {
  FakeService svc;
  svc.replies = {{"Pending", 0, ""}, {"Pending", 0, "job-9"}, {"Running", 0, "job-10"}, {"Failed", 0, ""}};
  ASSERT_TRUE(Run(Token(), "f.txt", &svc).ok());
  ASSERT_EQ(svc.bodies.size(), 4u);
  EXPECT_FALSE(svc.bodies[0].contains("sync_id"));
  EXPECT_EQ(svc.bodies[1]["sync_id"], "");
  EXPECT_EQ(svc.bodies[2]["sync_id"], "job-9");
  EXPECT_EQ(svc.bodies[3]["sync_id"], "job-9");
  EXPECT_EQ(svc.bar, (std::vector<int64_t>{5, 5, 30}));  // "Failed" leaves the bar
}

TEST_F(SyncTest, ScopeEntriesReplaceComputedOnes) {
  FakeService svc;
  svc.replies = {{"Running", 0, "from-service"}, {"Completed", 0, ""}};
  TokenInfo t = Token();
  // Scope is applied over the computed body, so "to" is replaced, "tenant" is added, and the
  // service's own id never displaces "scoped".
  t.Scope = {{"to", "/elsewhere"}, {"sync_id", "scoped"}, {"tenant", "t1"}};
  ASSERT_TRUE(Run(t, "a/b", &svc).ok());
  EXPECT_EQ(svc.bodies[0].dump(), R"({"from":"a/b","sync_id":"scoped","tenant":"t1","to":"/elsewhere"})");
  EXPECT_EQ(svc.bodies[1]["sync_id"], "scoped");
}

// The comparison is exact, so "completed" and "FAILED" count as unknown: polling goes on and the
// bar is not touched until "Completed" sets 100.
TEST_F(SyncTest, OnlyExactTerminalStatusesEndThePolling) {
  FakeService svc;
  svc.replies = {{"completed", 0, ""}, {"FAILED", 0, ""}, {"Unknown", 0, ""}, {"", 0, ""},
                 {"Completed", 0, ""}};
  ASSERT_TRUE(Run(Token(), "k", &svc).ok());
  EXPECT_EQ(svc.bodies.size(), 5u);
  EXPECT_EQ(svc.bar, (std::vector<int64_t>{100}));
}

// Reply i shows 30 + 5 * i: 90 at index 12 and 95 at index 13. Index 14 would reach 100 but is
// held at 95, which leaves 100 to "Completed".
TEST_F(SyncTest, CreepingValueStopsAt95AndIsNeverReset) {
  FakeService svc;
  for (int i = 0; i < 15; ++i) svc.replies.push_back({"Running", 0, ""});
  svc.replies.push_back({"Completed", 0, ""});
  ASSERT_TRUE(Run(Token(), "k", &svc).ok());
  ASSERT_EQ(svc.bar.size(), 16u);
  EXPECT_EQ(svc.bar[0], 30);
  EXPECT_EQ(svc.bar[12], 90);
  EXPECT_EQ(svc.bar[13], 95);
  EXPECT_EQ(svc.bar[14], 95);
}

TEST_F(SyncTest, ARequestErrorEndsTheSyncAfterDone) {
  FakeService svc;
  Error failure = Error::New("error in response: POST https://api.example/sync: 500");
  svc.replies = {{"Running", 0, "j"}, {"", 0, "", failure}};
  std::string log;
  Error err = Run(Token(), "k", &svc, &log);
  EXPECT_TRUE(err.Is(failure));
  // "Done..." is logged on the failure path as well.
  EXPECT_NE(log.find("] Done...\n"), std::string::npos);
}

TEST_F(SyncTest, NoSyncUrlDoesNothingAtAll) {
  FakeService svc;
  TokenInfo t = Token();
  t.UploadSyncUrl = "";
  std::string log;
  ASSERT_TRUE(Run(t, "k", &svc, &log).ok());
  EXPECT_EQ(log, "");
  EXPECT_EQ(svc.bars_shown, 0);
  EXPECT_TRUE(svc.bodies.empty());
}

TEST_F(SyncTest, SyncUploadRunsOnlyForLumetra) {
  TokenInfo t = Token();
  // The capital L makes the product differ from "lumetra". SyncUpload gets no fake here, so a
  // match would send a real request and fail.
  t.Product = "Lumetra";
  t.UploadSyncUrl = "http://127.0.0.1:9/sync";  // would fail if contacted
  Remote r = MakeRemote(t);
  EXPECT_TRUE(SyncUpload(ctx_, r, "k").ok());
  EXPECT_TRUE(PreDownload(ctx_, r).ok());
}

// The last element of the key is joined to the directory and the result cleaned: "/a/../b/./" with
// "x" becomes "/b/x". A final slash on the key is ignored, and an empty key leaves just the
// directory.
TEST(SyncTarget, JoinsTheLastElementToTheTargetDirectory) {
  struct Case {
    const char* dir;
    const char* key;
    const char* want;
  } cases[] = {
      {"/", "root/users/7/photos", "/photos"},
      {"/", "report.pdf", "/report.pdf"},
      {"/", "root/photos/", "/photos"},
      {"sync/in/", "a/b.txt", "sync/in/b.txt"},
      {"/sync//in/", "b.txt", "/sync/in/b.txt"},
      {"/a/../b/./", "x", "/b/x"},
      {"/", "", "/"},
      {"/", "my docs/f", "/f"},
      {"", "a/b", "b"},
  };
  for (const auto& c : cases) EXPECT_EQ(SyncTarget(c.dir, c.key), c.want) << c.dir << " + " << c.key;
}

TEST(UploadSyncResponse, ProgressMustBeAWholeNumber) {
  UploadSyncResponse r;
  // "Sync_Status" matches although its case differs from the usual spelling.
  EXPECT_TRUE(r.ReadJson(nlohmann::json::parse(R"({"Sync_Status":"Running","sync_progress":42})")).ok());
  EXPECT_EQ(r.SyncStatus, "Running");
  EXPECT_EQ(r.SyncProgress, 42);
  EXPECT_FALSE(r.ReadJson(nlohmann::json::parse(R"({"sync_progress":42.5})")).ok());
  EXPECT_FALSE(r.ReadJson(nlohmann::json::parse(R"({"sync_progress":"42"})")).ok());
}

}  // namespace
}  // namespace corvane::remote
