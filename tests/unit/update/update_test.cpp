/*
 * Runs the complete update against a scripted in-memory server and a real temporary directory. The
 * fixture puts an old executable in place and wires an Update to the fake client, captured output,
 * progress counters and the host's file operations. A test publishes a release, bends some routes,
 * calls Run, and then compares the error, the printed text, the requests or the files left behind.
 * The fixture's state carries over between runs, so loops that compare output or requests clear
 * them at the start of a round.
 */
#include "update/update.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <vector>

#include "fake_client.h"
#include "release_fixture.h"
#include "temp_dir.h"
#include "update/replace.h"

namespace corvane::update {
namespace {

using namespace testing;

// Serve cuts this prefix off by its length alone, so release_root must be exactly this text for
// the route keys to match.
constexpr char kRoot[] = "http://rel.test";
// Has to agree with the announced version 0.2.0 and the os and arch set in MakeUpdate; a change to
// one of them turns the download into a 404.
constexpr char kExePath[] = "/corvane-cli/0.2.0/corvane-cli_0.2.0_linux_amd64/corvane-cli";

// One scripted reply of the fake release server.
struct Route {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  // When false, the client is not told the body's size, and the progress bar is started with -1.
  bool announce_length = true;
  bool cut = false;            // the body stops half way with "unexpected EOF"
  // Takes precedence over the rest of the route: Serve returns the failure before it looks at
  // status, body or cancel_after.
  std::optional<net::TransportError::Kind> fail;  // instead of any reply
  bool cancel_after = false;   // cancels the run context once served
};

Route Reply(int status, std::string reason, std::string body, bool cut = false) {
  Route r;
  r.status = status;
  r.reason = std::move(reason);
  r.body = std::move(body);
  r.cut = cut;
  return r;
}

// Serves routes by path after kRoot; other paths get a 404. Bodies arrive in
// small chunks, as they would from a socket.
class FakeServer {
 public:
  std::map<std::string, Route> routes;
  // Paths in order of arrival. A path is noted before the lookup, so requests that end in a 404 or
  // a failure are listed too.
  std::vector<std::string> requests;

  // The pointer refers to a member, so the server must outlive the Update that uses it.
  const net::Client* http() { return &client_; }
  void Reset() {
    routes.clear();
    requests.clear();
  }

 private:
  // Turns one recorded request into a reply. The expectations at the top hold for every request of
  // a run, so the version file, executable and signature are all fetched with the same method,
  // redirect limit and connect timeout.
  net::testing::CannedReply Serve(const net::testing::RecordedRequest& req) {
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.max_redirects, 10);
    EXPECT_EQ(req.connect_timeout, std::chrono::seconds(30));
    std::string path = req.url.substr(std::string(kRoot).size());
    requests.push_back(path);
    auto it = routes.find(path);
    Route r = it != routes.end() ? it->second : Reply(404, "Not Found", "404 page not found\n");
    if (r.fail) return net::testing::Failure(*r.fail);
    net::testing::CannedReply c = net::testing::Reply(r.status, r.body);
    c.reason = r.reason;
    c.announce_length = r.announce_length;
    // With pieces of 5 bytes even "0.2.0\n" needs two, so a reader that takes the first piece for
    // the whole body fails.
    c.chunk = 5;
    // Half is rounded down: "0.1.0xxxxx" has 10 bytes and stops after 5, which leaves exactly
    // "0.1.0".
    if (r.cut) c.cut_at = r.body.size() / 2;
    c.cancel_after = r.cancel_after;
    return c;
  }

  // The handler captures this, so a copied or moved FakeServer would still serve from the old
  // object's routes.
  net::testing::FakeClient client_{[this](const auto& req) { return Serve(req); }};
};

class UpdateRun : public ::testing::Test {
 protected:
  void SetUp() override {
    target = dir / "corvane-cli";
    WriteFile(target, "old image");
  }

  // Builds a fresh Update for each run. Its callbacks write into the fixture, so it must not
  // outlive the test.
  Update MakeUpdate() {
    Update u;
    u.release_root = kRoot;
    u.release_pubkey = kDevPubkey;
    u.deps.http = server.http();
    u.deps.print = [this](std::string_view s) { out.append(s); };
    // The bar is opened with the announced total and returns a callback that receives increments,
    // not running totals; bar_bytes is their sum.
    u.deps.start_byte_bar = [this](int64_t total) {
      bar_totals.push_back(total);
      return [this](int64_t n) { bar_bytes += n; };
    };
    // The path is deliberately untidy, with "//./" in it, so the run has to cope with an
    // executable path that is not in clean form.
    u.deps.executable_path = [this]() -> Result<std::string> { return dir.path() + "//./corvane-cli"; };
    u.deps.files = &HostFileOps();
    // A fixed platform keeps addresses, signatures and messages the same on whatever host the
    // tests run.
    u.deps.os = "linux";
    u.deps.arch = "amd64";
    return u;
  }

  // The release 0.2.0 on the unstable channel, properly signed.
  void PublishRelease() {
    server.routes["/corvane-cli/unstable"] = Reply(200, "OK", "0.2.0\n");
    server.routes[kExePath] = Reply(200, "OK", kImage);
    server.routes[std::string(kExePath) + ".sig"] = Reply(200, "OK", std::string(kImageSig) + "\n");
  }

  // The listing matters as much as the content: a staging file left beside the executable would
  // show up as a second name.
  void ExpectUntouched() {
    EXPECT_EQ(ReadFile(target), "old image");
    EXPECT_EQ(Listing(dir.path()), "corvane-cli");
  }

  TempDir dir;
  std::string target;
  FakeServer server;
  std::string out;
  std::vector<int64_t> bar_totals;
  int64_t bar_bytes = 0;
  // Stays uncancelled; the tests about cancelling make a context of their own.
  Context ctx;
};

// Only the version file is routed here, and no case leads to a download. Without debug an unusable
// answer is a printed line and a successful return; with debug the same answer prints nothing and
// comes back as an error giving the reason.
TEST_F(UpdateRun, ReleaseCheckOutcomes) {
  struct Case {
    const char* name;
    std::string running;
    std::string channel;
    bool debug;
    Route reply;
    std::string want_path;
    std::string want_out;
    // Empty means the run must succeed, as a successful Error has an empty message.
    std::string want_error;
  } cases[] = {
      {"up to date", "0.1.0", "stable", false, Reply(200, "OK", "0.1.0\n"), "/corvane-cli/unstable",
       "Already uptodate.\n", ""},
      {"v version, default channel", "v1.2.0", "stable", false, Reply(200, "OK", " v1.2.0 \r\n"),
       "/corvane-cli/latest", "Already uptodate.\n", ""},
      {"v version, unstable", "v1.2.0", "unstable", false, Reply(200, "OK", "v1.2.0"),
       "/corvane-cli/unstable", "Already uptodate.\n", ""},
      {"version file says MISSING", "0.1.0", "stable", false, Reply(200, "OK", "MISSING\n"),
       "/corvane-cli/unstable", "can't check version\n", ""},
      {"404", "0.1.0", "stable", false, Reply(404, "Not Found", "no"), "/corvane-cli/unstable",
       "can't check version\n", ""},
      {"404 with debug", "0.1.0", "stable", true, Reply(404, "Not Found", "no"), "/corvane-cli/unstable",
       "", "invalid status - 404 404 Not Found [110 111]"},
      {"500 with debug, empty body", "0.1.0", "stable", true, Reply(500, "Internal Server Error", ""),
       "/corvane-cli/unstable", "", "invalid status - 500 500 Internal Server Error []"},
      {"cut short is compared as far as read", "0.1.0", "stable", false,
       Reply(200, "OK", "0.1.0xxxxx", true), "/corvane-cli/unstable", "Already uptodate.\n", ""},
      // A version text with control characters is never printed: it is no
      // usable answer, as a reply other than 200 is not.
      {"escape sequence in the version", "0.1.0", "stable", false,
       Reply(200, "OK", "0.2.0\x1b]0;owned\a\n"), "/corvane-cli/unstable", "can't check version\n",
       ""},
      {"escape sequence with debug", "0.1.0", "stable", true,
       Reply(200, "OK", "0.2.0\x1b]0;owned\a\n"), "/corvane-cli/unstable", "",
       "invalid version text - \"0.2.0\\x1b]0;owned\\a\""},
      {"line break inside the version", "0.1.0", "stable", true, Reply(200, "OK", "0.2.0\r\nx"),
       "/corvane-cli/unstable", "", "invalid version text - \"0.2.0\\r\\nx\""},
      {"C1 control in the version", "0.1.0", "stable", false, Reply(200, "OK", "0.2.0\xc2\x9b" "2J"),
       "/corvane-cli/unstable", "can't check version\n", ""},
      {"bytes that are not UTF-8", "0.1.0", "stable", true, Reply(200, "OK", "0.2.0\x9b" "2J"),
       "/corvane-cli/unstable", "", "invalid version text - \"0.2.0\\x9b2J\""},
      {"DEL in the version", "0.1.0", "stable", false, Reply(200, "OK", "0.2\x7f.0"),
       "/corvane-cli/unstable", "can't check version\n", ""},
      // A version reply far longer than any version is not held in memory.
      {"endless version text", "0.1.0", "stable", false, Reply(200, "OK", std::string(100000, '9')),
       "/corvane-cli/unstable", "can't check version\n", ""},
      {"endless version text with debug", "0.1.0", "stable", true,
       Reply(200, "OK", std::string(100000, '9')), "/corvane-cli/unstable", "",
       "version text longer than 4096 bytes"},
  };
  for (const Case& c : cases) {
    server.Reset();
    out.clear();
    server.routes[c.want_path] = c.reply;
    Update u = MakeUpdate();
    u.channel = c.channel;
    u.debug = c.debug;
    Error err = u.Run(ctx, c.running);
    EXPECT_EQ(err.message(), c.want_error) << c.name;
    EXPECT_EQ(out, c.want_out) << c.name;
    // Comparing the whole list proves both that the right version file was chosen and that nothing
    // else was asked for.
    EXPECT_EQ(server.requests, std::vector<std::string>{c.want_path}) << c.name;
    ExpectUntouched();
  }
}

TEST_F(UpdateRun, CheckOnlyReportsAndDownloadsNothing) {
  // The full release is available, so the single request below is due to the check flag and not to
  // a missing executable.
  PublishRelease();
  Update u = MakeUpdate();
  u.check = true;
  ASSERT_TRUE(u.Run(ctx, "0.1.0").ok());
  EXPECT_EQ(out, "New version found: 0.2.0\n");
  EXPECT_EQ(server.requests, std::vector<std::string>{"/corvane-cli/unstable"});
  ExpectUntouched();
}

TEST_F(UpdateRun, InstallsTheVerifiedRelease) {
  // The second round leaves the length unannounced: the bar then starts with -1, yet the bytes
  // counted and the installed file must be the same.
  for (bool announce : {true, false}) {
    PublishRelease();
    server.routes[kExePath].announce_length = announce;
    server.requests.clear();
    out.clear();
    bar_totals.clear();
    bar_bytes = 0;
    // Without this the second round would start from the image installed by the first, and the
    // content check would pass even if nothing were written.
    WriteFile(target, "old image");

    ASSERT_TRUE(MakeUpdate().Run(ctx, "0.1.0").ok()) << announce;
    EXPECT_EQ(out, "New version found: 0.2.0\nDownloading...\nUpdated successfully.\n");
    // The order is part of the check: version file, then executable, then its signature.
    EXPECT_EQ(server.requests, (std::vector<std::string>{"/corvane-cli/unstable", kExePath,
                                                         std::string(kExePath) + ".sig"}));
    // sizeof counts the literal's closing NUL, which is not part of the served body, hence the
    // minus one.
    EXPECT_EQ(bar_totals,
              std::vector<int64_t>{announce ? static_cast<int64_t>(sizeof(kImage) - 1) : -1});
    EXPECT_EQ(bar_bytes, static_cast<int64_t>(sizeof(kImage) - 1));
    EXPECT_EQ(ReadFile(target), kImage);
#ifndef _WIN32
    EXPECT_EQ(Mode(target) & 0100, 0100u);
#endif
    EXPECT_EQ(Listing(dir.path()), "corvane-cli");
  }
}

// Each case starts from a good release and spoils one thing, so the refusal can be put down to
// that change. Whatever the reason, the old executable must stay and no staging file may remain. A
// 404 for the executable without debug is again a printed line and not an error.
TEST_F(UpdateRun, DownloadRefusalsWriteNothing) {
  const std::string sig_path = std::string(kExePath) + ".sig";
  struct Case {
    const char* name;
    bool debug;
    std::function<void(FakeServer&)> script;
    std::string want_out_tail;  // after "New version found: 0.2.0\nDownloading...\n"
    std::string want_error;
  } cases[] = {
      {"404", false, [](FakeServer& s) { s.routes[kExePath] = Reply(404, "Not Found", "no"); },
       "Can't download...\n", ""},
      {"404 with debug", true,
       [](FakeServer& s) { s.routes[kExePath] = Reply(404, "Not Found", "no"); }, "",
       "Invalid status - 404 404 Not Found no"},
      {"empty body", false, [](FakeServer& s) { s.routes[kExePath] = Reply(200, "OK", ""); }, "",
       "the release server sent an empty executable"},
      {"missing signature", false, [&](FakeServer& s) { s.routes.erase(sig_path); }, "",
       "no release signature at \"http://rel.test" + sig_path + "\": 404 Not Found"},
      {"wrong signature", false,
       [&](FakeServer& s) { s.routes[sig_path].body = kImageSigOtherKey; }, "",
       "release signature does not match the downloaded executable of version \"0.2.0\" for "
       "linux_amd64"},
      // The server announces 0.2.0 but serves an image signed as 0.1.5.
      {"image signed as another version", false,
       [&](FakeServer& s) { s.routes[sig_path].body = kImageSigVersion015; }, "",
       "release signature does not match the downloaded executable of version \"0.2.0\" for "
       "linux_amd64"},
      {"image signed for another platform", false,
       [&](FakeServer& s) { s.routes[sig_path].body = kImageSigWindows; }, "",
       "release signature does not match the downloaded executable of version \"0.2.0\" for "
       "linux_amd64"},
      {"signature of the bytes alone", false,
       [&](FakeServer& s) { s.routes[sig_path].body = kImageSigBytesOnly; }, "",
       "release signature does not match the downloaded executable of version \"0.2.0\" for "
       "linux_amd64"},
      {"unreadable signature", false,
       [&](FakeServer& s) { s.routes[sig_path].body = "garbage"; }, "",
       "release signature is unreadable: "},
      {"oversized signature", false,
       [&](FakeServer& s) { s.routes[sig_path].body = std::string(5000, 'A'); }, "",
       "release signature is unreadable: longer than 4096 bytes"},
      {"executable cut short", false, [](FakeServer& s) { s.routes[kExePath].cut = true; }, "",
       "Get \"http://rel.test" + std::string(kExePath) + "\": unexpected EOF"},
      {"signature cut short", false, [&](FakeServer& s) { s.routes[sig_path].cut = true; }, "",
       "Get \"http://rel.test" + sig_path + "\": unexpected EOF"},
      {"connection refused", false,
       [](FakeServer& s) { s.routes[kExePath].fail = net::TransportError::Kind::kRefused; }, "",
       "Get \"http://rel.test" + std::string(kExePath) + "\": connection refused"},
  };
  for (const Case& c : cases) {
    server.Reset();
    // Must come before the script, since publishing afterwards would overwrite the routes the
    // script has changed.
    PublishRelease();
    c.script(server);
    out.clear();
    Update u = MakeUpdate();
    u.debug = c.debug;
    Error err = u.Run(ctx, "0.1.0");
    // A wanted error ending in ": " is compared as a prefix: rfind with position 0 can match only
    // at the start, so a result of 0 means the message begins with it.
    if (c.want_error.ends_with(": ")) {
      // The cause's wording is the decoder's own; the prefix is ours.
      EXPECT_EQ(err.message().rfind(c.want_error, 0), 0u) << c.name << ": " << err.message();
    } else {
      EXPECT_EQ(err.message(), c.want_error) << c.name;
    }
    EXPECT_EQ(out, "New version found: 0.2.0\nDownloading...\n" + c.want_out_tail) << c.name;
    ExpectUntouched();
  }
}

TEST_F(UpdateRun, AnnouncedVersionMustBeTheSignedOne) {
  // The release 0.1.5, properly signed as 0.1.5, served as if it were 0.2.0.
  const std::string old_path = "/corvane-cli/0.1.5/corvane-cli_0.1.5_linux_amd64/corvane-cli";
  server.routes["/corvane-cli/unstable"] = Reply(200, "OK", "0.1.5\n");
  server.routes[old_path] = Reply(200, "OK", kImage);
  server.routes[old_path + ".sig"] = Reply(200, "OK", kImageSigVersion015);
  // This first half is the control: it shows that the image and the 0.1.5 signature are good
  // together, so the later refusal cannot come from a bad pair.
  ASSERT_TRUE(MakeUpdate().Run(ctx, "0.1.0").ok()) << "0.1.5 as itself installs";
  EXPECT_EQ(ReadFile(target), kImage);

  WriteFile(target, "old image");
  server.Reset();
  out.clear();
  server.routes["/corvane-cli/unstable"] = Reply(200, "OK", "0.2.0\n");
  server.routes[kExePath] = Reply(200, "OK", kImage);
  // Same image and same signature as before; only the announced version and the address differ.
  // The signature therefore has to cover the version, not just the bytes.
  server.routes[std::string(kExePath) + ".sig"] = Reply(200, "OK", kImageSigVersion015);
  Error err = MakeUpdate().Run(ctx, "0.1.0");
  EXPECT_EQ(err.message(),
            "release signature does not match the downloaded executable of version \"0.2.0\" for "
            "linux_amd64");
  EXPECT_EQ(out, "New version found: 0.2.0\nDownloading...\n");
  ExpectUntouched();
}

TEST_F(UpdateRun, InstalledProgramIsExecutableWhateverTheUmask) {
#ifdef _WIN32
  GTEST_SKIP() << "POSIX permission bits and umask";
#else
  // A mode given only at file creation would lose bits to the umask: 0755 under 0077 becomes 0700.
  // Expecting exactly 0755 for each mask requires the mode to be set regardless of it.
  for (mode_t mask : {0077, 0022, 0}) {
    PublishRelease();
    // The old file has 0700, so the expected 0755 cannot have been copied from it.
    WriteFile(target, "old image", 0700);
    // The umask belongs to the whole process. It is put back before the assertion, which would
    // leave the test early on failure and pass the changed mask on to later tests.
    const mode_t before = ::umask(mask);
    Error err = MakeUpdate().Run(ctx, "0.1.0");
    ::umask(before);
    ASSERT_TRUE(err.ok()) << err.message();
    EXPECT_EQ(Mode(target), 0755u) << "umask " << std::oct << mask;
  }
#endif
}

TEST_F(UpdateRun, DirectoryInTheStagingFilesPlaceStopsTheUpdate) {
  PublishRelease();
  // This is the name the update stages under, next to the executable: a dot, the program's name
  // and ".new".
  std::filesystem::create_directory(corvane::testing::U8Path(dir / ".corvane-cli.new"));
  Error err = MakeUpdate().Run(ctx, "0.1.0");
  // The update works on the executable's cleaned path (with "\\" on Windows).
  EXPECT_EQ(err.message(), "cannot replace the executable: " + CleanPath(dir / ".corvane-cli.new") +
                               " is a directory; remove it and run the update again");
  EXPECT_EQ(ReadFile(target), "old image");
  // The directory is still there: the update reports it and leaves its removal to the user.
  EXPECT_EQ(Listing(dir.path()), ".corvane-cli.new corvane-cli");
}

TEST_F(UpdateRun, InterruptStopsTheUpdateBeforeTheSwap) {
  const std::string sig_path = std::string(kExePath) + ".sig";
  // One round for each request of a run. The last is the tightest: executable and signature have
  // both been served when the cancel comes, and the old file must still be kept.
  for (const std::string& path : {std::string("/corvane-cli/unstable"), std::string(kExePath), sig_path}) {
    server.Reset();
    PublishRelease();
    server.routes[path].cancel_after = true;
    // Made anew in each round, because a context once cancelled stays so and would stop the next
    // run at its first request.
    Context run = Context().WithCancel();
    Error err = MakeUpdate().Run(run, "0.1.0");
    // Is looks for the cause inside the error, so the check does not depend on the wording around
    // it.
    EXPECT_TRUE(err.Is(ContextCanceled())) << path << ": " << err.message();
    ExpectUntouched();
  }
}

TEST_F(UpdateRun, CancelledRequestNamesTheAddress) {
  PublishRelease();
  Context run = Context().WithCancel();
  // Cancelled before Run starts, so the first address, that of the version file, is the one named
  // in the message. The cause must remain recognisable through that added text.
  run.Cancel();
  Error err = MakeUpdate().Run(run, "0.1.0");
  EXPECT_EQ(err.message(), "Get \"http://rel.test/corvane-cli/unstable\": context canceled");
  EXPECT_TRUE(err.Is(ContextCanceled()));
}

}  // namespace
}  // namespace corvane::update
