// The open-file limit and the room made for it in the descriptor table.
#include <gtest/gtest.h>

#include "platform/env.h"

#ifdef __linux__
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#endif

namespace corvane::platform {
namespace {

#ifdef __linux__

// The slots of this process's descriptor table, as the kernel reports them.
long TableSlots() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("FDSize:", 0) == 0) return std::stol(line.substr(7));
  }
  return -1;
}

rlim_t SoftLimit() {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  return lim.rlim_cur;
}

TEST(OpenFileLimit, TheTableHasRoomForTheLimitBeforeAnyThreadNeedsIt) {
  // In a child of its own: its table starts as this process's, small.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    RaiseOpenFileLimit();
    const rlim_t want = std::min<rlim_t>(SoftLimit(), 2048);
    _exit(TableSlots() >= static_cast<long>(want) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the descriptor table was not grown to the open-file limit";
}

TEST(OpenFileLimit, AnInheritedDescriptorInTheHighestSlotStays) {
  rlimit lim{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max < 2048) GTEST_SKIP() << "the hard limit is below 2048";
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    lim.rlim_cur = lim.rlim_max;
    setrlimit(RLIMIT_NOFILE, &lim);
    const int fd = open("/proc/self/status", O_RDONLY);
    struct stat before {};
    if (fd < 0 || fstat(fd, &before) != 0 || dup2(fd, 2047) != 2047) _exit(2);
    RaiseOpenFileLimit();
    struct stat after {};
    if (fstat(2047, &after) != 0) _exit(1);
    _exit(after.st_ino == before.st_ino && after.st_dev == before.st_dev ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the descriptor in slot 2047 was replaced";
}

#endif  // __linux__

}  // namespace
}  // namespace corvane::platform
