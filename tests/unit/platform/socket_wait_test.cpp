#include "platform/socket_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace corvane::platform {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

#ifdef _WIN32
using Sock = SOCKET;
void CloseSock(Sock s) { closesocket(s); }
#else
using Sock = int;
void CloseSock(Sock s) { ::close(s); }
#endif

// Two ends of a TCP connection over the loopback, made with the socket calls
// both hosts share.
struct SocketPair {
  Sock a{};
  Sock b{};
  bool ok = false;

  SocketPair() {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    Sock listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      CloseSock(listener);
      return;
    }
    a = socket(AF_INET, SOCK_STREAM, 0);
    ok = connect(a, reinterpret_cast<sockaddr*>(&addr), len) == 0;
    b = accept(listener, nullptr, nullptr);
    CloseSock(listener);
  }
  ~SocketPair() {
    CloseSock(a);
    CloseSock(b);
#ifdef _WIN32
    WSACleanup();
#endif
  }
};

NativeSocket Native(Sock s) { return static_cast<NativeSocket>(s); }

std::unique_ptr<SocketWaiter> MakeWaiter() {
  Result<std::unique_ptr<SocketWaiter>> w = SocketWaiter::Create();
  EXPECT_TRUE(w.ok()) << w.error().message();
  return w.ok() ? std::move(w).value() : nullptr;
}

TEST(SocketWaiter, WakeEndsTheCurrentOrTheNextWaitOnce) {
  auto waiter = MakeWaiter();
  ASSERT_TRUE(waiter);
  std::vector<SocketReady> ready;

  // Before the wait: it ends at once; two wakes count as one.
  waiter->Wake();
  waiter->Wake();
  auto start = Clock::now();
  ASSERT_FALSE(waiter->Wait(30s, &ready));
  EXPECT_LT(Clock::now() - start, 10s);
  EXPECT_TRUE(ready.empty());
  start = Clock::now();
  ASSERT_FALSE(waiter->Wait(100ms, &ready));
  EXPECT_GE(Clock::now() - start, 90ms) << "a second wake-up was kept";

  // During the wait, from another thread.
  std::thread waker([&] {
    std::this_thread::sleep_for(50ms);
    waiter->Wake();
  });
  start = Clock::now();
  ASSERT_FALSE(waiter->Wait(30s, &ready));
  EXPECT_LT(Clock::now() - start, 10s);
  waker.join();
}

// Readiness is reported on every wait while it lasts: a driver that sends a
// large body waits for "writable" once per buffer.
TEST(SocketWaiter, ReportsReadyLevelTriggeredUntilUnwatched) {
  SocketPair pair;
  ASSERT_TRUE(pair.ok);
  auto waiter = MakeWaiter();
  ASSERT_TRUE(waiter);
  std::vector<SocketReady> ready;

  ASSERT_FALSE(waiter->Watch(Native(pair.a), kSocketRead | kSocketWrite));
  for (int round = 0; round < 3; ++round) {
    ASSERT_FALSE(waiter->Wait(5s, &ready));
    ASSERT_EQ(ready.size(), 1u) << "round " << round;
    EXPECT_EQ(ready[0].sock, Native(pair.a));
    EXPECT_EQ(ready[0].events, kSocketWrite) << "round " << round;
  }

  // Read only: nothing until the peer sends, then on every wait until read.
  ASSERT_FALSE(waiter->Watch(Native(pair.a), kSocketRead));
  ASSERT_FALSE(waiter->Wait(50ms, &ready));
  EXPECT_TRUE(ready.empty());
  ASSERT_EQ(send(pair.b, "x", 1, 0), 1);
  for (int round = 0; round < 2; ++round) {
    ASSERT_FALSE(waiter->Wait(5s, &ready));
    ASSERT_EQ(ready.size(), 1u) << "round " << round;
    EXPECT_TRUE(ready[0].events & kSocketRead);
  }

  ASSERT_FALSE(waiter->Watch(Native(pair.a), 0));
  ASSERT_FALSE(waiter->Wait(50ms, &ready));
  EXPECT_TRUE(ready.empty());
  // Forgetting a socket twice, or one never watched, is harmless.
  EXPECT_FALSE(waiter->Watch(Native(pair.a), 0));
  EXPECT_FALSE(waiter->Watch(Native(pair.b), 0));
}

TEST(SocketWaiter, ReportsOnlyTheReadySocketsAmongMany) {
  SocketPair first;
  SocketPair second;
  ASSERT_TRUE(first.ok && second.ok);
  auto waiter = MakeWaiter();
  ASSERT_TRUE(waiter);
  for (Sock s : {first.a, first.b, second.a, second.b}) {
    ASSERT_FALSE(waiter->Watch(Native(s), kSocketRead));
  }
  std::vector<SocketReady> ready;
  ASSERT_EQ(send(second.a, "y", 1, 0), 1);
  ASSERT_FALSE(waiter->Wait(5s, &ready));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].sock, Native(second.b));

  // A peer that hangs up makes the socket ready: reading it tells how.
  ASSERT_FALSE(waiter->Watch(Native(first.a), 0));
  CloseSock(first.a);
  first.a = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_FALSE(waiter->Watch(Native(second.b), 0));
  ASSERT_FALSE(waiter->Wait(5s, &ready));
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].sock, Native(first.b));
  EXPECT_TRUE(ready[0].events & (kSocketRead | kSocketError));
}

}  // namespace
}  // namespace corvane::platform
