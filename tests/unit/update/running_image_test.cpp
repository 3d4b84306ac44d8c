// Replacing the image of a running program, which only the host itself can
// show: the test copies this test executable aside and runs the copy, which
// replaces its own file (the self-update's situation) and exits. On Windows
// the running image can be renamed but not deleted, so its old copy stays,
// hidden, until the next replacement deletes it; POSIX deletes it at once.
//
// Also the entry point of unit_update: run with CORVANE_UPDATE_REPLACE_SELF
// set to an image file, the executable replaces its own file with that image
// and prints "replaced" or the error instead of running the tests.
#include <gtest/gtest.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#include <filesystem>
#include <string>

#include "platform/env.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "temp_dir.h"
#include "update/file_ops.h"
#include "update/replace.h"

namespace corvane::update {
namespace {

using namespace testing;

constexpr char kReplaceSelf[] = "CORVANE_UPDATE_REPLACE_SELF";

[[maybe_unused]] bool Hidden(const std::string& path) {
#ifdef _WIN32
  const DWORD a = GetFileAttributesW(corvane::testing::U8Path(path).wstring().c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_HIDDEN);
#else
  (void)path;
  return false;
#endif
}

// Runs `exe`, which replaces itself with the image in `image`; gives what it
// printed.
std::string RunSelfReplacement(const std::string& exe, const std::string& image) {
  EXPECT_TRUE(platform::Setenv(kReplaceSelf, image).ok());
  Result<platform::CommandResult> r = platform::RunShellCommand("\"" + exe + "\"", 1 << 16);
  EXPECT_TRUE(platform::Unsetenv(kReplaceSelf).ok());
  if (!r.ok()) return r.error().message();
  return r->output;
}

TEST(RunningImage, IsReplacedAndItsOldCopyGoesAtTheNextReplacement) {
  Result<std::string> self = platform::ExecutablePath();
  ASSERT_TRUE(self.ok()) << self.error().message();
  Result<std::string> program = platform::ReadFile(*self, 1u << 30);
  ASSERT_TRUE(program.ok()) << program.error().message();
  TempDir dir;
  // A name of the user's choosing, non-ASCII included (déjà).
  const std::string suffix = platform::ExeSuffix();
  const std::string exe = dir / ("d\xc3\xa9j\xc3\xa0" + suffix);
  const std::string old = dir / (".d\xc3\xa9j\xc3\xa0" + suffix + ".old");
  WriteFile(exe, *program, 0755);

  // Images that still run: the program with a different tail each time.
  const std::string first = *program + "first";
  const std::string second = *program + "second";
  WriteFile(dir / "first.img", first, 0644);
  WriteFile(dir / "second.img", second, 0644);

  EXPECT_EQ(RunSelfReplacement(exe, dir / "first.img"), "replaced\n");
  EXPECT_EQ(ReadFile(exe), first);
#ifdef _WIN32
  // The old image was still running: it stays, hidden.
  ASSERT_TRUE(Exists(old));
  EXPECT_TRUE(Hidden(old));
  EXPECT_EQ(ReadFile(old), *program);
  EXPECT_FALSE(Hidden(exe));
#else
  EXPECT_FALSE(Exists(old));
#endif

  // The next replacement runs the new image and deletes the old copy before
  // it moves its own image aside.
  EXPECT_EQ(RunSelfReplacement(exe, dir / "second.img"), "replaced\n");
  EXPECT_EQ(ReadFile(exe), second);
#ifdef _WIN32
  ASSERT_TRUE(Exists(old));
  EXPECT_TRUE(Hidden(old));
  EXPECT_EQ(ReadFile(old), first);
#else
  EXPECT_FALSE(Exists(old));
#endif
  EXPECT_FALSE(Exists(dir / (".d\xc3\xa9j\xc3\xa0" + suffix + ".new")));
}

}  // namespace
}  // namespace corvane::update

int main(int argc, char** argv) {
  using namespace corvane;
  if (std::optional<std::string> image = platform::Getenv(corvane::update::kReplaceSelf)) {
    Result<std::string> self = platform::ExecutablePath();
    Result<std::string> data = platform::ReadFile(*image, 1u << 30);
    Error err = !self.ok() ? self.error() : !data.ok() ? data.error() : Error();
    if (!err) {
      err = update::ReplaceExecutable(update::CleanPath(*self), *data, update::HostFileOps());
    }
    platform::Write(platform::Stream::kStdout, err ? err.message() + "\n" : "replaced\n");
    return err ? 1 : 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
