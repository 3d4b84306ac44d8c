#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <utility>

#ifdef __linux__
#include <pthread.h>
#endif
#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace corvane::platform {
namespace {

// The stack size of the calling thread as the system reports it; 0 where
// this host cannot tell.
size_t OwnStackBytes() {
#ifdef __linux__
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  size_t size = 0;
  pthread_attr_getstacksize(&attr, &size);
  pthread_attr_destroy(&attr);
  return size;
#elif defined(_WIN32)
  // The address range reserved for this thread's stack (Windows 8 on).
  using Limits = void(WINAPI*)(PULONG_PTR, PULONG_PTR);
  // Through void*: a FARPROC cast straight to another function type warns.
  auto limits = reinterpret_cast<Limits>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetCurrentThreadStackLimits")));
  if (!limits) return 0;
  ULONG_PTR low = 0, high = 0;
  limits(&low, &high);
  return static_cast<size_t>(high - low);
#else
  return 0;
#endif
}

TEST(ThreadTest, RunsOnAStackOfTheChosenSizeOrElseTheDefault) {
  constexpr size_t kStack = 512 * 1024;
  size_t chosen = 0;
  Thread t(kStack, [&] { chosen = OwnStackBytes(); });
  t.Join();
  EXPECT_FALSE(t.joinable());
  // One byte is below every host's minimum: the default stack is taken, and
  // the function still runs.
  std::atomic<bool> ran{false};
  size_t fallback = 0;
  Thread d(1, [&] {
    ran = true;
    fallback = OwnStackBytes();
  });
  d.Join();
  EXPECT_TRUE(ran);
  if (chosen == 0) GTEST_SKIP() << "this host does not report stack sizes";
  // The host may round up (and a sanitizer add room of its own), but the
  // stack is the one asked for, not the default (8 MiB on Linux).
  EXPECT_GE(chosen, kStack);
  EXPECT_LT(chosen, fallback);
}

TEST(ThreadTest, DestroyingOrReplacingJoins) {
  std::atomic<int> done{0};
  {
    Thread a(256 * 1024, [&] { ++done; });
    Thread b(std::move(a));
    EXPECT_FALSE(a.joinable());  // NOLINT: moved-from state is part of the contract
    EXPECT_TRUE(b.joinable());
    b = Thread(256 * 1024, [&] { ++done; });  // joins the first before taking the second
    EXPECT_GE(done.load(), 1);
  }
  EXPECT_EQ(done.load(), 2);
}

}  // namespace
}  // namespace corvane::platform
