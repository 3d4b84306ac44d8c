// The copy operation end to end against the S3 stand-in server: uploads of
// trees and single files, downloads of prefixes and single objects, the
// refusals and failures the user sees as copy error lines, cancellation, and
// the result text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../s3/s3_server_process.h"
#include "transfer/copy.h"

namespace corvane::transfer {
namespace {

namespace stdfs = std::filesystem;
using nlohmann::json;
using s3::testing::S3ServerProcess;

const char* kBucket = "bucket";

// Records what the copy reports to its display.
class RecordingProgress : public Progress {
 public:
  void Start() override { ++starts; }
  void Finish() override { ++finishes; }
  void AddTotalBytes(int64_t n) override { total_bytes += n; }
  void AddTransferredBytes(int64_t n) override { transferred += n; }
  void CountObject() override { ++objects; }
  void CountFinishedObject() override { ++finished; }

  // Atomics let reports arrive from several threads without a lock, and the tests read them once
  // the copy has returned.
  std::atomic<int> starts{0}, finishes{0};
  std::atomic<int64_t> total_bytes{0}, transferred{0}, objects{0}, finished{0};
};

// Hands the copy's reports to a recorder that outlives the copy.
class ForwardingProgress : public Progress {
 public:
  // The make_progress hook hands over a unique_ptr, so the copy owns the display and may destroy
  // it. The counters a test reads afterwards therefore live in the fixture's recorder, which this
  // object merely borrows.
  explicit ForwardingProgress(RecordingProgress* to) : to_(to) {}
  void Start() override { to_->Start(); }
  void Finish() override { to_->Finish(); }
  void AddTotalBytes(int64_t n) override { to_->AddTotalBytes(n); }
  void AddTransferredBytes(int64_t n) override { to_->AddTransferredBytes(n); }
  void CountObject() override { to_->CountObject(); }
  void CountFinishedObject() override { to_->CountFinishedObject(); }

 private:
  RecordingProgress* to_;
};

// Gathers the text a copy writes through a hook. The function from fn() captures this, so the Sink
// has to outlive the copy that holds it; the mutex covers appends from other threads.
struct Sink {
  std::mutex mu;
  std::string text;
  TextSink fn() {
    return [this](std::string_view s) {
      std::lock_guard l(mu);
      text.append(s);
    };
  }
  // Returns a copy made under the lock, so a later append cannot change the string being checked.
  std::string get() {
    std::lock_guard l(mu);
    return text;
  }
};

// One server process serves the whole suite, while each test gets a reset server and a new scratch
// directory. Environment changes are process-wide and outlast a test, so a test that alters a
// variable SetUp does not set again must restore it itself.
class CopyIntegration : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new S3ServerProcess("AK", "SK", kBucket);
    // Proxy, session and profile settings inherited from the developer's shell could send requests
    // elsewhere or change how they are signed, so they go before the fixed test credentials are
    // set.
    for (const char* v : {"HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy", "ALL_PROXY",
                          "all_proxy", "AWS_SESSION_TOKEN", "AWS_PROFILE", "AWS_DEFAULT_PROFILE"}) {
      unsetenv(v);
    }
    setenv("AWS_ACCESS_KEY_ID", "AK", 1);
    setenv("AWS_SECRET_ACCESS_KEY", "SK", 1);
    setenv("AWS_REGION", "us-east-1", 1);
    // Paths that do not exist keep the user's own AWS files from supplying a region or
    // credentials.
    setenv("AWS_CONFIG_FILE", "/nonexistent/config", 1);
    setenv("AWS_SHARED_CREDENTIALS_FILE", "/nonexistent/credentials", 1);
    setenv("NO_PROXY", "127.0.0.1", 1);
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(server_->endpoint().empty()) << "the stand-in server did not start";
    server_->Reset();
    // Set for each test rather than once per suite, because
    // EndpointWithoutSchemeStopsBeforeAnyCheck overwrites it and leaves it changed.
    setenv("S3_ENDPOINT_URL", server_->endpoint().c_str(), 1);
    // mkdtemp replaces the X characters in place, so the template must be a writable string, and
    // its final value is the directory's name.
    std::string tmpl = (stdfs::temp_directory_path() / "copy_test.XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { stdfs::remove_all(dir_); }

  // Runs one copy to its end with the hooks tied to the fixture and returns its error. The text in
  // err_ and out_ is not cleared here, so it piles up over several calls in one test.
  Error Run(const std::string& src, const std::string& dst, const Context& ctx = Context()) {
    CopyHooks h;
    h.write_stderr = err_.fn();
    h.write_stdout = out_.fn();
    // A copy that asks to end the process fails the test instead of taking the test binary down
    // with it.
    h.exit = [](int status) { FAIL() << "exit(" << status << ") called"; };
    h.make_progress = [this](bool show) -> std::unique_ptr<Progress> {
      EXPECT_TRUE(show);
      // A new recorder per display starts the counts at zero, so a second Run in the same test is
      // checked against its own numbers.
      recorder_ = std::make_unique<RecordingProgress>();
      progress_ = recorder_.get();
      return std::make_unique<ForwardingProgress>(progress_);
    };
    // Cleared before the copy starts: if it is still null afterwards, this copy never asked for a
    // display.
    progress_ = nullptr;
    CopyRequest req;
    req.source = src;
    req.destination = dst;
    return Copy(ctx, req, h);
  }

  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  void WriteFile(const std::string& rel, const std::string& data) const {
    stdfs::create_directories(stdfs::path(P(rel)).parent_path());
    // The temporary stream is closed at the end of the statement, so the data is in the file
    // before the copy looks at it.
    std::ofstream(P(rel), std::ios::binary) << data;
  }
  std::string ReadFile(const std::string& rel) const {
    // A file that cannot be opened reads as an empty string, so a comparison with expected content
    // fails rather than throws.
    std::ifstream in(P(rel), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file under `rel`, relative to it, sorted.
  std::vector<std::string> Files(const std::string& rel) const {
    std::vector<std::string> out;
    // Directories are passed over, so an empty one goes unnoticed. The iterator throws if the
    // starting directory is missing, which is why tests that expect no files still create their
    // destination.
    for (const auto& e : stdfs::recursive_directory_iterator(P(rel))) {
      if (e.is_regular_file()) out.push_back(stdfs::relative(e.path(), P(rel)).string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // key -> content type of every stored object under `prefix`.
  static std::map<std::string, std::string> Stored(const std::string& prefix) {
    std::map<std::string, std::string> out;
    for (const json& o : json::parse(server_->Admin("GET", "/__admin/keys/bucket"))) {
      std::string key = o["key"];
      // rfind from position 0 can match only at the very start, which makes this a prefix test.
      // Being a map, the result compares the same whatever order the server lists keys in.
      if (key.rfind(prefix, 0) == 0) out[key] = o["content_type"];
    }
    return out;
  }
  // The query passes extra properties of the object to the server, for example
  // "storage_class=GLACIER" for an object the copy must refuse.
  static void Put(const std::string& key, const std::string& data, const std::string& query = "") {
    server_->PutObject(kBucket, key, data, query);
  }

  static S3ServerProcess* server_;
  std::string dir_;
  Sink err_, out_;
  std::unique_ptr<RecordingProgress> recorder_;
  RecordingProgress* progress_ = nullptr;  // the last copy's display, if it made one
};

S3ServerProcess* CopyIntegration::server_ = nullptr;

TEST_F(CopyIntegration, UploadTreeNamesObjectsByRelativeNameWithContentTypes) {
  WriteFile("photos/a.jpg", "jpeg bytes");
  WriteFile("photos/2024/b.JPG", "more");
  WriteFile("photos/2024/report", "%PDF-1.4 rest");
  WriteFile("photos/empty", "");
  // A trailing slash decides whether the directory's own name becomes part of the key: "photos"
  // gives up1/photos/a.jpg, while "photos/" gives up2/a.jpg.
  for (const std::string& src : {P("photos"), P("photos/")}) {
    SCOPED_TRACE(src);
    const std::string prefix = src.back() == '/' ? "up2/" : "up1/";
    ASSERT_TRUE(Run(src, "s3://bucket/" + prefix).ok());
    const std::string base = src.back() == '/' ? prefix : prefix + "photos/";
    // The types come from different sources: "b.JPG" is matched by extension regardless of case,
    // "report" has no extension and is recognised by its leading %PDF bytes, and the empty file
    // has neither and falls back to plain text.
    EXPECT_EQ(Stored(prefix), (std::map<std::string, std::string>{
                                  {base + "2024/b.JPG", "image/jpeg"},
                                  {base + "2024/report", "application/pdf"},
                                  {base + "a.jpg", "image/jpeg"},
                                  {base + "empty", "text/plain; charset=utf-8"},
                              }));
    EXPECT_EQ(server_->GetObject(kBucket, base + "2024/report"), "%PDF-1.4 rest");
    ASSERT_NE(progress_, nullptr);
    EXPECT_EQ(progress_->objects.load(), 4);
    EXPECT_EQ(progress_->finished.load(), 4);
    // The sizes of a.jpg, b.JPG and report make 27 bytes. The empty file counts as an object but
    // adds no bytes.
    EXPECT_EQ(progress_->total_bytes.load(), 10 + 4 + 13);
    EXPECT_EQ(progress_->transferred.load(), 10 + 4 + 13);
    EXPECT_EQ(progress_->finishes.load(), 1);
  }
  EXPECT_EQ(err_.get(), "");
  EXPECT_EQ(out_.get(), "");
}

TEST_F(CopyIntegration, UploadSingleFileReplacesTheObject) {
  Put("users/7/report.pdf", "old");
  WriteFile("data/report.pdf", "new content");
  ASSERT_TRUE(Run(P("data/report.pdf"), "s3://bucket/users/7/").ok());
  // A single entry under the prefix shows that the file name was appended to "users/7/" and the
  // old object overwritten, with no second key beside it.
  EXPECT_EQ(Stored("users/7/"),
            (std::map<std::string, std::string>{{"users/7/report.pdf", "application/pdf"}}));
  EXPECT_EQ(server_->GetObject(kBucket, "users/7/report.pdf"), "new content");
  EXPECT_EQ(err_.get(), "");
  EXPECT_EQ(out_.get(), "");
}

TEST_F(CopyIntegration, UploadAboveThePartSizeCountsEachByteOnce) {
  // One byte over the part size: a multipart upload of two parts, whose
  // bytes are each read twice by the client (digests, then sending).
  std::string big(50 * 1024 * 1024 + 1, 'x');
  // Marks at 4096-byte steps vary with the offset, since 4096 % 26 is 14: 'a' at 0, 'o' at 4096,
  // 'c' at 8192. A piece stored in the wrong place can then show up, which it could not in a run
  // of 'x'.
  for (size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>('a' + i % 26);
  WriteFile("big.bin", big);
  ASSERT_TRUE(Run(P("big.bin"), "s3://bucket/big/").ok());
  // Comparing to a bool keeps a failure from printing two strings of 50 MiB.
  EXPECT_EQ(server_->GetObject(kBucket, "big/big.bin") == big, true);
  // If the digest pass were counted too, this would come to 104857602, twice the file size of
  // 52428801.
  EXPECT_EQ(progress_->transferred.load(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(progress_->total_bytes.load(), static_cast<int64_t>(big.size()));
  EXPECT_EQ(err_.get(), "");
}

TEST_F(CopyIntegration, EmptyDirectoryCopiesNothingAndSucceeds) {
  stdfs::create_directories(P("empty"));
  server_->Reset();
  ASSERT_TRUE(Run(P("empty"), "s3://bucket/nothing/").ok());
  EXPECT_EQ(progress_->objects.load(), 0);
  // The display is still started and finished once although there is nothing to copy.
  EXPECT_EQ(progress_->starts.load(), 1);
  EXPECT_EQ(progress_->finishes.load(), 1);
  // An empty source causes no request at all, not even a check that the bucket exists.
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_EQ(err_.get(), "");
}

TEST_F(CopyIntegration, DownloadPrefixMakesDirectoriesAndSkipsFolderMarkers) {
  Put("root/users/7/a.txt", "A");
  Put("root/users/7/sub/", "");
  Put("root/users/7/sub/b.txt", "BB");
  Put("root/users/8/other.txt", "no");
  stdfs::create_directories(P("dl"));
  ASSERT_TRUE(Run("s3://bucket/root/users/7/*", P("dl")).ok());
  // What precedes the wildcard is cut from the names. The key ending in "/" yields no file and is
  // not counted; the directory "sub" exists because sub/b.txt needs it. The bytes are 1 + 2 = 3.
  EXPECT_EQ(Files("dl"), (std::vector<std::string>{"a.txt", "sub/b.txt"}));
  EXPECT_EQ(ReadFile("dl/sub/b.txt"), "BB");
  EXPECT_EQ(progress_->objects.load(), 2);
  EXPECT_EQ(progress_->finished.load(), 2);
  EXPECT_EQ(progress_->transferred.load(), 3);
  EXPECT_EQ(err_.get(), "");
  EXPECT_EQ(out_.get(), "");
}

TEST_F(CopyIntegration, DownloadSingleObjectReplacesTheFile) {
  Put("root/users/7/reports/q1.pdf", "quarter one");
  WriteFile("dl/q1.pdf", "stale");
  ASSERT_TRUE(Run("s3://bucket/root/users/7/reports/q1.pdf", P("dl")).ok());
  // A lone q1.pdf also shows that no temporary file stayed beside it.
  EXPECT_EQ(Files("dl"), std::vector<std::string>{"q1.pdf"});
  EXPECT_EQ(ReadFile("dl/q1.pdf"), "quarter one");
  // The size the listing would have given came from a status query.
  EXPECT_EQ(progress_->total_bytes.load(), 11);
  EXPECT_EQ(err_.get(), "");
}

TEST_F(CopyIntegration, ObjectThatShrankAfterTheListingLeavesNoReservedRoom) {
  const int64_t listed = 3 << 20;
  Put("s/obj", std::string(listed, 'x'));
  // The download's first GET waits; meanwhile the object is replaced by a
  // shorter one, which is what the GET then reads.
  server_->AddFault({{"op", "GetObject"}, {"key", "s/obj"}, {"delay", 1}});
  stdfs::create_directories(P("dl"));
  // Run blocks until the copy ends, so it needs its own thread for the object to be replaced
  // halfway.
  std::thread copy([&] { EXPECT_TRUE(Run("s3://bucket/s/*", P("dl")).ok()); });
  // Waits up to 500 times 5 ms for the GET to show in the request log. By then the listing has
  // already reported 3 MiB, so the replacement below changes the object after its size was taken.
  for (int i = 0; i < 500; ++i) {
    bool asked = false;
    for (const json& r : server_->Requests()) asked |= r["op"] == "GetObject";
    if (asked) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Put("s/obj", "tiny");
  copy.join();
  EXPECT_EQ(ReadFile("dl/obj"), "tiny");
  struct stat st {};
  ASSERT_EQ(::stat(P("dl/obj").c_str(), &st), 0);
  // st_blocks counts units of 512 bytes. Room reserved for the listed 3145728 bytes would hold at
  // least 6144 of them even though the file's length is 4, so looking at the length alone would
  // miss it.
  EXPECT_LT(st.st_blocks * 512, listed);
}

TEST_F(CopyIntegration, NothingMatchedIsASourceError) {
  stdfs::create_directories(P("dl"));
  Error err = Run("s3://bucket/none/here/*", P("dl"));
  // The returned error is a counted list with a tab and a star per entry, while the line on stderr
  // carries the bare text behind the command.
  EXPECT_EQ(err.message(), "1 error occurred:\n\t* no object found\n\n");
  EXPECT_EQ(err_.get(), "ERROR \"cp --show-progress=true s3://bucket/none/here/* " + P("dl") +
                            "\": no object found\n");
  EXPECT_EQ(Files("dl"), std::vector<std::string>{});
}

TEST_F(CopyIntegration, MissingSingleObjectFailsInTheObjectForm) {
  stdfs::create_directories(P("dl"));
  Error err = Run("s3://bucket/missing.txt", P("dl"));
  ASSERT_FALSE(err.ok());
  // Just the start is compared, because the rest of the message holds a request id.
  EXPECT_EQ(err.message().rfind("1 error occurred:\n\t* NoSuchKey: ", 0), 0u) << err.message();
  const std::string line = err_.get();
  // A failed transfer names its own command, with the target file worked out in full and no
  // --show-progress flag, unlike a source error, which quotes the whole copy.
  const std::string head = "ERROR \"cp s3://bucket/missing.txt " + P("dl/missing.txt") +
                           "\": NoSuchKey: ";
  EXPECT_EQ(line.rfind(head, 0), 0u) << line;
  EXPECT_NE(line.find(" status code: 404, request id: "), std::string::npos) << line;
  // The error's text has line breaks of its own; they are flattened to spaces so that one failure
  // stays one line.
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  EXPECT_EQ(Files("dl"), std::vector<std::string>{});  // no temporary file left
}

TEST_F(CopyIntegration, GlacierObjectIsRefusedWhileOthersArrive) {
  Put("g/a.txt", "a");
  Put("g/cold.bin", "frozen", "storage_class=GLACIER");
  Put("g/z.txt", "z");
  stdfs::create_directories(P("dl"));
  Error err = Run("s3://bucket/g/*", P("dl"));
  EXPECT_EQ(err.message(),
            "1 error occurred:\n\t* object 's3://bucket/g/cold.bin' is on Glacier storage\n\n");
  EXPECT_EQ(err_.get(), "ERROR \"cp --show-progress=true s3://bucket/g/* " + P("dl") +
                            "\": object 's3://bucket/g/cold.bin' is on Glacier storage\n");
  EXPECT_EQ(Files("dl"), (std::vector<std::string>{"a.txt", "z.txt"}));
  // The refused object is not counted, so the display's total covers just the objects that will be
  // transferred.
  EXPECT_EQ(progress_->objects.load(), 2);
}

TEST_F(CopyIntegration, KeyClimbingOutOfTheDirectoryIsRefusedAlone) {
  Put("docs/../../x", "evil");
  Put("docs/ok.txt", "ok");
  // Makes sure the server kept the ".." elements as sent. Had they been resolved on the way in,
  // the refusal below would not be tested.
  ASSERT_EQ(Stored("docs/").size(), 2u) << server_->Admin("GET", "/__admin/keys/bucket");
  // Two levels deep on purpose: "../../x" from in/dl would land at x in the scratch directory,
  // where the last check can look for it and TearDown would remove it.
  stdfs::create_directories(P("in/dl"));
  Error err = Run("s3://bucket/docs/*", P("in/dl"));
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.message().rfind("1 error occurred:\n\t* object name \"../../x\"", 0), 0u)
      << err.message();
  EXPECT_EQ(err_.get().rfind("ERROR \"cp --show-progress=true s3://bucket/docs/* " + P("in/dl") +
                                 "\": object name \"../../x\"",
                             0),
            0u)
      << err_.get();
  EXPECT_EQ(Files("in"), std::vector<std::string>{"dl/ok.txt"});
  EXPECT_FALSE(stdfs::exists(P("x")));
}

TEST_F(CopyIntegration, KeysWithDotElementsAreFetchedAsTheyAre) {
  Put("dots/./a.txt", "dot");
  Put("dots/a.txt", "plain");
  Put("dd/sub/../b.txt", "dotdot");
  stdfs::create_directories(P("dl"));
  ASSERT_TRUE(Run("s3://bucket/dots/./a.txt", P("dl")).ok()) << err_.get();
  // "dots/./a.txt" and "dots/a.txt" are two different keys. A client that tidied the URL path
  // would fetch "plain" here.
  EXPECT_EQ(ReadFile("dl/a.txt"), "dot");
  ASSERT_TRUE(Run("s3://bucket/dd/*", P("dl")).ok()) << err_.get();
  EXPECT_EQ(ReadFile("dl/b.txt"), "dotdot");  // "sub/../b.txt" stays inside dl
}

TEST_F(CopyIntegration, TransferErrorsComeBeforeSourceErrors) {
  Put("t/a.txt", "a");
  Put("t/b.bin", "b", "storage_class=GLACIER");
  server_->AddFault({{"op", "GetObject"}, {"key", "t/a.txt"}, {"code", "AccessDenied"},
                     {"times", 0}});
  stdfs::create_directories(P("dl"));
  Error err = Run("s3://bucket/t/*", P("dl"));
  const std::string msg = err.message();
  // The failed GET comes first and the Glacier refusal, which belongs to the source, second, both
  // under one count.
  ASSERT_EQ(msg.rfind("2 errors occurred:\n\t* AccessDenied: ", 0), 0u) << msg;
  EXPECT_NE(msg.find("\n\t* object 's3://bucket/t/b.bin' is on Glacier storage\n\n"),
            std::string::npos)
      << msg;
  EXPECT_EQ(Files("dl"), std::vector<std::string>{});
}

TEST_F(CopyIntegration, CancelledDownloadWritesNoLinesAndLeavesNoTemporaryFiles) {
  for (int i = 0; i < 8; ++i) Put("c/" + std::to_string(i), std::string(100, 'a' + i));
  // The last four objects stall until the copy is cancelled.
  server_->AddFault({{"op", "GetObject"}, {"key_regex", "c/[4-7]"}, {"delay", 3}, {"times", 0}});
  stdfs::create_directories(P("dl"));
  Context ctx = Context().WithCancel();
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    // Cancel once the four quick objects are in place.
    while (!done) {
      int finished = 0;
      // A download appears under its final name when it is complete, so existence is enough to
      // know it has finished.
      for (int i = 0; i < 4; ++i) finished += stdfs::exists(P("dl/" + std::to_string(i)));
      if (finished == 4) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ctx.Cancel();
  });
  Error err = Run("s3://bucket/c/*", P("dl"), ctx);
  // Lets the canceller leave its loop when the copy returns before the four files exist; without
  // this, join would wait forever.
  done = true;
  canceller.join();
  ASSERT_FALSE(err.ok());
  const std::string msg = err.message();
  // The four stalled downloads are still counted in the returned error, although the empty stderr
  // below shows that cancellation prints no lines.
  EXPECT_EQ(msg.rfind("4 errors occurred:\n\t* RequestCanceled: request context canceled", 0), 0u)
      << msg;
  EXPECT_EQ(err_.get(), "");
  EXPECT_EQ(Files("dl"), (std::vector<std::string>{"0", "1", "2", "3"}));
  // The display is closed once on the cancelled path too.
  EXPECT_EQ(progress_->finishes.load(), 1);
}

TEST_F(CopyIntegration, OpenFileLimitEndsTheProcessWithAWarningOnStdout) {
#if defined(__SANITIZE_THREAD__)
  // The child starts threads after a fork of this multi-threaded process,
  // which ThreadSanitizer refuses; the end-to-end open-file tests cover it.
  GTEST_SKIP() << "fork of a threaded process under ThreadSanitizer";
#endif
  WriteFile("f.txt", "x");
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The child copies with no file descriptor left to open: not even the
    // copy's engine (its loop's waiter, its client's) can start.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // open returns the lowest free descriptor. Using that number as the limit leaves no usable
    // slot: if probe is 5, descriptors 0 to 4 are taken and 5 is already out of range.
    int probe = open("/dev/null", O_RDONLY);
    close(probe);
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    // The soft limit is the one enforced, and lowering it leaves the hard limit as it was.
    lim.rlim_cur = static_cast<rlim_t>(probe);
    setrlimit(RLIMIT_NOFILE, &lim);
    CopyRequest req;
    req.source = P("f.txt");
    req.destination = "s3://bucket/limit/";
    // Output and exit hooks stay unset, so the copy writes to the real standard output, here the
    // pipe, and ends the child process itself.
    CopyHooks h;
    h.make_progress = [](bool) { return std::make_unique<InertProgress>(); };
    Copy(Context(), req, h);
    // Status 2 tells a copy that returned apart from one that ended with 1. _exit skips exit
    // handlers, so the child does not run the parent's cleanup.
    _exit(2);  // the copy must not return
  }
  // While the parent holds a write end, read never reports end of file and the loop below would
  // hang.
  close(out[1]);
  std::string got;
  char buf[512];
  // Drained before waitpid, so a child that fills the pipe cannot block while the parent waits for
  // it.
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string warning =
      "WARNING: zunto is hitting the max open file limit allowed by your OS. Either\n"
      "increase the open file limit or try to decrease the number of workers with\n"
      "'-numworkers' parameter.\n"
      "ERROR ";
  EXPECT_EQ(got.substr(0, warning.size()), warning) << got;
  EXPECT_TRUE(got.ends_with(": too many open files\n")) << got;
  // Three lines of warning and one ERROR line.
  EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 4) << got;
}

TEST_F(CopyIntegration, FailedRegionLookupIsReportedThroughTheCopyOutput) {
  Put("r/a.txt", "a");
  // With no region in the environment the client has to ask for the bucket's region, and the fault
  // below makes that question fail.
  unsetenv("AWS_REGION");
  server_->Configure({{"bucket_region", nullptr}});
  server_->AddFault({{"op", "HeadBucket"}, {"code", "AccessDenied"}});
  stdfs::create_directories(P("dl"));
  Error err = Run("s3://bucket/r/*", P("dl"));
  // Restored before the first ASSERT, which would return from the test and leave later tests
  // without a region.
  setenv("AWS_REGION", "us-east-1", 1);
  server_->Configure({{"bucket_region", "us-east-1"}});
  // A failed lookup is reported but does not fail the copy.
  ASSERT_TRUE(err.ok()) << err.message();
  // The client's own line: no command, and its text as it is.
  const std::string line = err_.get();
  // A HEAD reply has no body: its reason phrase is the code.
  EXPECT_EQ(line.rfind("ERROR session: fetching region failed: Forbidden: Forbidden\n\tstatus code: 403", 0), 0u) << line;
  EXPECT_EQ(ReadFile("dl/a.txt"), "a");
}

TEST_F(CopyIntegration, ChecksStopTheCopyWithTheirOwnMessage) {
  WriteFile("f.txt", "x");
  // The wanted text is compared twice: as the error's whole message, without the counted list that
  // other failures get, and inside the line on stderr.
  struct Case {
    std::string src, dst, want;
  } cases[] = {
      {"S3://bucket/x", P("f.txt"), "s3 url should start with \"s3://\""},
      {P("f.txt"), "s3:///x", "s3 url should have a bucket"},
      {"s3://bucket", P("f.txt"), "source argument must contain wildcard character"},
      {"s3://bucket/dir/", P("f.txt"), "source argument must contain wildcard character"},
      {P("f.txt"), P("other"), "local->local copy operations are not permitted"},
      {P("gone.txt"), "s3://bucket/x/", "given object " + P("gone.txt") + " not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.src + " -> " + c.dst);
    // Emptied for each case because the sink keeps the text of earlier runs. No copy is running
    // here, so the lock is not needed.
    err_.text.clear();
    Error err = Run(c.src, c.dst);
    EXPECT_EQ(err.message(), c.want);
    EXPECT_EQ(err_.get(), "ERROR \"cp --show-progress=true " + c.src + " " + c.dst +
                              "\": " + c.want + "\n");
    EXPECT_EQ(progress_, nullptr) << "no display for a failed check";
  }
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(CopyIntegration, EndpointWithoutSchemeStopsBeforeAnyCheck) {
  setenv("S3_ENDPOINT_URL", "127.0.0.1:9000", 1);
  // The source would fail the scheme check as well, so getting the endpoint's message shows which
  // of the two comes first.
  Error err = Run("S3://bad", "s3://bucket/x/");
  const std::string want =
      "bad value for --endpoint-url 127.0.0.1:9000: scheme is missing. Must be of the form "
      "http://<hostname>/ or https://<hostname>/";
  EXPECT_EQ(err.message(), want);
  // This line shows the flag as "--sp", whereas the checks that run later quote
  // "--show-progress=true".
  EXPECT_EQ(err_.get(), "ERROR \"cp --sp S3://bad s3://bucket/x/\": " + want + "\n");

  // Defined but empty: no endpoint, and the checks run as usual.
  setenv("S3_ENDPOINT_URL", "", 1);
  err_.text.clear();
  err = Run(P("gone"), "s3://bucket/x/");
  EXPECT_EQ(err.message(), "given object " + P("gone") + " not found");
}

}  // namespace
}  // namespace corvane::transfer
