// The copy's moving parts on their own: upload byte counting, the ordered
// output writer and the error collector.
#include <gtest/gtest.h>

#include "platform/fs.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/go_quote.h"
#include "base/terminal_text.h"
#include "hostile_texts.h"
#include "platform/fs.h"
#include "s3/errors.h"
#include "transfer/copy_error_line.h"
#include "transfer/copy_collector.h"
#include "transfer/copy_output.h"
#include "transfer/copy_read_counter.h"

namespace corvane::transfer {
namespace {

TEST(UploadReadCounter, DigestPassCountsNothingAndTheSendCountsOnce) {
  UploadReadCounter c;
  // Digest pass of a 3 MiB part in 1 MiB pieces.
  const int64_t mib = 1 << 20;
  for (int64_t off = 0; off < 3 * mib; off += mib) EXPECT_EQ(c.Count(off, mib), 0);
  // The send reads the same bytes in 16 KiB pieces.
  int64_t sent = 0;
  // 3 MiB in pieces of 16 KiB makes 192 calls, each counted in full because the digest pass has
  // already covered its range, though in pieces of another size.
  for (int64_t off = 0; off < 3 * mib; off += 16384) sent += c.Count(off, 16384);
  EXPECT_EQ(sent, 3 * mib);
  // A resend after a retry counts again.
  EXPECT_EQ(c.Count(0, 100), 100);
}

// Count takes an offset and a length, returns how many of those bytes had been read before, and
// records the range as read. Ranges exclude their end.
TEST(UploadReadCounter, PartialOverlapsCountOnlyBytesSeenBefore) {
  UploadReadCounter c;
  EXPECT_EQ(c.Count(100, 50), 0);   // [100,150)
  EXPECT_EQ(c.Count(200, 50), 0);   // [200,250)
  EXPECT_EQ(c.Count(120, 100), 50); // 30 of [100,150) + 20 of [200,250)
  // The call before filled the gap [150,200), so [100,250) is now one seen range and its 150 bytes
  // count in full.
  EXPECT_EQ(c.Count(100, 150), 150);
  EXPECT_EQ(c.Count(0, 0), 0);
  EXPECT_EQ(c.Count(250, 10), 0);   // touching, not overlapping
  // 5 bytes come from the range ending at 250 and 10 from the touching one just recorded.
  EXPECT_EQ(c.Count(245, 15), 15);
}

TEST(UploadReadCounter, PartsReadConcurrently) {
  UploadReadCounter c;
  std::atomic<int64_t> counted{0};
  std::vector<std::thread> ts;
  for (int p = 0; p < 5; ++p) {
    // The part number is captured by value, since the loop changes it while the thread runs.
    ts.emplace_back([&, p] {
      const int64_t base = p * 10000;
      for (int64_t off = 0; off < 10000; off += 1000) counted += c.Count(base + off, 1000);
      // 300 does not divide 10000, so the last piece is cut to 100 bytes: 33 * 300 + 100. The five
      // parts touch at their edges but do not count one another's bytes, which gives 5 * 10000.
      for (int64_t off = 0; off < 10000; off += 300) {
        counted += c.Count(base + off, std::min<int64_t>(300, 10000 - off));
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(counted.load(), 50000);
}

// The sink captures this, so a Captured is declared before the CopyOutput that writes to it and is
// destroyed after it. Tests read text without the lock once the output is closed.
struct Captured {
  std::mutex mu;
  std::string text;
  TextSink sink() {
    return [this](std::string_view s) {
      std::lock_guard l(mu);
      text.append(s);
    };
  }
};

TEST(CopyOutput, WritesLinesInOrderAndDrainsOnClose) {
  Captured err;
  CopyOutput out(err.sink());
  for (int i = 0; i < 20000; ++i) out.Write("line " + std::to_string(i));
  // Close returns after the queued lines are written, so the comparison below sees the complete
  // text.
  out.Close();
  std::string want;
  for (int i = 0; i < 20000; ++i) want += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(err.text, want);
  out.Write("late");  // dropped, not blocking
  EXPECT_EQ(err.text, want);
}

TEST(CopyErrorCollector, WritesFailuresButCountsCancellationsSilently) {
  Captured err, out;
  int exits = 0;
  CopyOutput output(err.sink());
  // The command given here belongs to the copy as a whole and is used for a report that brings
  // none of its own, like the third one below.
  CopyErrorCollector c("cp --show-progress=true a s3://b/", &output, out.sink(),
                       [&](int) { ++exits; });
  c.Report({s3::NewError("NoSuchKey", "gone\n\tstatus"), "cp s3://b/k /d/k"});
  c.Report({s3::RequestCanceled(), "cp s3://b/x /d/x"});
  c.Report({Error::New("object name \"../x\" would be written outside of \"/d\""), ""});
  // Closed before the output, because the collector writes through it and an output that is closed
  // drops its lines.
  std::vector<Error> errors = c.Close();
  output.Close();
  ASSERT_EQ(errors.size(), 3u);
  // The cancellation keeps its place among the errors in reporting order, although no line was
  // written for it.
  EXPECT_TRUE(s3::HasCode(errors[1], "RequestCanceled"));
  EXPECT_EQ(err.text,
            "ERROR \"cp s3://b/k /d/k\": NoSuchKey: gone status\n"
            "ERROR \"cp --show-progress=true a s3://b/\": object name \"../x\" would be written "
            "outside of \"/d\"\n");
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(exits, 0);
}

TEST(CopyOutput, ControlCharactersFromOutsideAreWrittenAsEscapes) {
  // An entry holds the raw text, the form it must take on the terminal, and a name for failure
  // messages.
  for (const auto& c : testing::kHostileTexts) {
    Captured err, out;
    CopyOutput output(err.sink());
    CopyErrorCollector collector("cp --show-progress=true s3://b/* /d", &output, out.sink(),
                                 [](int) {});
    // A store message naming the key, in a transfer's line and in a
    // source error's line (a line feed in it is flattened, as ever).
    collector.Report({s3::NewError("AccessDenied", "no access to " + c.raw + "\n\tstatus"),
                      "cp s3://b/" + c.raw + " /d/" + c.raw});
    collector.Close();
    output.Write(CopyErrorLine("cp --show-progress=true s3://b/* /d",
                               "object 's3://b/" + c.raw + "' is on Glacier storage"));
    output.Write("ERROR session: fetching region failed: " + c.raw);
    output.Close();
    // The command is quoted first and then escaped, which covers control characters that quoting
    // lets through.
    const std::string quoted = GoQuote("cp s3://b/" + c.raw + " /d/" + c.raw);
    EXPECT_EQ(err.text,
              "ERROR " + EscapeControls(quoted) + ": AccessDenied: no access to " + c.shown +
                  " status\n"
                  "ERROR \"cp --show-progress=true s3://b/* /d\": object 's3://b/" +
                  c.shown + "' is on Glacier storage\n"
                  "ERROR session: fetching region failed: " + c.shown + "\n")
        << c.name;
    EXPECT_EQ(out.text, "");
  }
  // The open-file limit's line goes to standard output, escaped as well.
  Captured err, out;
  CopyOutput output(err.sink());
  CopyErrorCollector c("cp x y", &output, out.sink(), [](int) {});
  c.Report({Error::WithCause("open /data/\x1b]0;t\a: too many open files",
                             platform::ErrTooManyOpenFiles()),
            "cp a b"});
  c.Close();
  output.Close();
  // The bytes 0x1b and 0x07 come out as four visible characters each, so the path cannot drive the
  // terminal.
  EXPECT_TRUE(out.text.ends_with("ERROR open /data/\\x1b]0;t\\x07: too many open files\n"))
      << out.text;
}

TEST(CopyErrorCollector, OpenFileLimitWarnsOnStdoutAndExits) {
  Captured err, out;
  std::vector<int> statuses;
  CopyOutput output(err.sink());
  // This hook records the status and returns, so the collector goes on running and the test can
  // see what it does with a later report.
  CopyErrorCollector c("cp x y", &output, out.sink(), [&](int s) { statuses.push_back(s); });
  // A local failure: the platform marks it as the open-file limit.
  c.Report({Error::WithCause("open /data/f: too many open files", platform::ErrTooManyOpenFiles()),
            "cp /data/f s3://b/f"});
  c.Report({Error::New("later failure"), "cp a b"});
  c.Close();
  output.Close();
  // One entry: the failure reported after the limit does not ask for a second exit.
  EXPECT_EQ(statuses, std::vector<int>{1});
  EXPECT_EQ(out.text,
            "WARNING: zunto is hitting the max open file limit allowed by your OS. Either\n"
            "increase the open file limit or try to decrease the number of workers with\n"
            "'-numworkers' parameter.\n"
            "ERROR open /data/f: too many open files\n");
  EXPECT_EQ(err.text, "");  // nothing further is written once the process is to end
}

TEST(CopyErrorCollector, AStoreQuotingTheWordsIsAnOrdinaryFailure) {
  Captured err, out;
  int exits = 0;
  CopyOutput output(err.sink());
  CopyErrorCollector c("cp x y", &output, out.sink(), [&](int) { ++exits; });
  // The text has the same words as the open-file limit, but the error carries a code and not the
  // platform's mark as its cause. The collector goes by the cause, so a server cannot end the
  // process by its choice of words.
  c.Report({Error::WithCode("InternalError", "InternalError: too many open files"),
            "cp s3://b/k /d/k"});
  std::vector<Error> errors = c.Close();
  output.Close();
  EXPECT_EQ(exits, 0);
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(out.text, "");
  EXPECT_EQ(err.text, "ERROR \"cp s3://b/k /d/k\": InternalError: too many open files\n");
}

}  // namespace
}  // namespace corvane::transfer
