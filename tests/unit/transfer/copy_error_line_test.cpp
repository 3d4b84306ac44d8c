// The texts of a copy's failures: flattening, quoting, result text, and which
// failures count as cancellations.
#include <gtest/gtest.h>

#include "base/context.h"
#include "s3/errors.h"
#include "transfer/copy_error_line.h"

namespace corvane::transfer {
namespace {

// A newline followed by a tab comes out as one space, which puts the status line of an S3 error
// behind its message. Spaces at both ends are trimmed.
TEST(FlattenMessage, OneLineWithSinglePassSpaceFolding) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"plain", "plain"},
      {"NoSuchKey: gone\n\tstatus code: 404, request id: R, host id: H",
       "NoSuchKey: gone status code: 404, request id: R, host id: H"},
      // One pass: three spaces become two, four become two.
      {"a   b", "a  b"},
      {"a    b", "a  b"},
      {"a\n\nb", "a b"},
      {"  \n lead and trail \t ", "lead and trail"},
      {"x\ncaused by: y", "x caused by: y"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FlattenMessage(c.in), c.want) << c.in;
}

// The command is escaped so that a line stays one line and its closing quote can be found: a
// backslash is doubled, a quote gets one in front, and a control character such as 0x1b is written
// in hex. The message is flattened but not quoted.
TEST(CopyErrorLine, CommandQuotedWithBackslashEscapes) {
  EXPECT_EQ(CopyErrorLine("cp --show-progress=true s3://bucket/root/users/7/* C:\\dl",
                          "no object found"),
            "ERROR \"cp --show-progress=true s3://bucket/root/users/7/* C:\\\\dl\": no object found");
  EXPECT_EQ(CopyErrorLine("cp a\"b\tc\nd\x1b s3://b/k", "m"),
            "ERROR \"cp a\\\"b\\tc\\nd\\x1b s3://b/k\": m");
  // Printable non-ASCII stays as it is.
  EXPECT_EQ(CopyErrorLine("cp fotos/año.jpg s3://b/año.jpg", "x\ny"),
            "ERROR \"cp fotos/año.jpg s3://b/año.jpg\": x y");
}

TEST(ObjectCommand, NamesSourceAndDestination) {
  EXPECT_EQ(ObjectCommand("s3://b/k/q1.pdf", "/dl/q1.pdf"), "cp s3://b/k/q1.pdf /dl/q1.pdf");
}

// The result text keeps line breaks inside a message, unlike an error line. No errors give an
// empty text, and the noun changes between one and two.
TEST(ResultText, CountsAndListsUnflattenedMessages) {
  EXPECT_EQ(ResultText({}), "");
  EXPECT_EQ(ResultText({Error::New("no object found")}),
            "1 error occurred:\n\t* no object found\n\n");
  EXPECT_EQ(ResultText({Error::New("a\n\tstatus"), Error::New("b")}),
            "2 errors occurred:\n\t* a\n\tstatus\n\t* b\n\n");
}

// A cancellation is recognised by what the error is, at any depth of its causes, and not by its
// wording. An empty error is none.
TEST(IsCancellation, ContextAndRequestCancellationsOnly) {
  EXPECT_TRUE(IsCancellation(ContextCanceled()));
  EXPECT_TRUE(IsCancellation(Error::Wrap("walk", ContextCanceled())));
  EXPECT_TRUE(IsCancellation(s3::RequestCanceled()));
  // A multipart failure whose part was cancelled.
  EXPECT_TRUE(IsCancellation(Error::WithCode("MultipartUpload", "upload multipart failed",
                                             s3::RequestCanceled())));
  EXPECT_FALSE(IsCancellation(Error()));
  EXPECT_FALSE(IsCancellation(Error::New("context canceled")));  // text alone is not enough
  EXPECT_FALSE(IsCancellation(s3::NewError("NoSuchKey", "gone")));
}

}  // namespace
}  // namespace corvane::transfer
