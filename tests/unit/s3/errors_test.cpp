// The text of a store's error: the code, message and identifiers come from
// the reply, and a line feed in them must not start a line that looks like
// the program's own (a fake "status code" line, a fake error line).
#include "s3/errors.h"

#include <gtest/gtest.h>

namespace corvane::s3 {
namespace {

TEST(RequestFailureText, ValuesFromTheReplyStayOnTheirLine) {
  Error err = NewRequestFailure("AccessDenied", "denied\n\tstatus code: 200\r\n[fake] Error - x",
                                403, "RID\n", "HID");
  EXPECT_EQ(err.message(),
            "AccessDenied: denied\\x0a\tstatus code: 200\\x0d\\x0a[fake] Error - x\n"
            "\tstatus code: 403, request id: RID\\x0a, host id: HID");
  // The code itself is tested as the store sent it.
  EXPECT_EQ(NewRequestFailure("Bad\nCode", "m", 400, "", "").code(), "Bad\nCode");
  // The program's own line break before the status line stays.
  EXPECT_EQ(NewRequestFailure("NoSuchKey", "gone", 404, "R", "H").message(),
            "NoSuchKey: gone\n\tstatus code: 404, request id: R, host id: H");
}

}  // namespace
}  // namespace corvane::s3
