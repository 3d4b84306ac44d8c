// Windows implementation of Thread on _beginthreadex (the C library's thread
// start, which sets up its per-thread state), whose stack size is taken as
// the size to reserve: the stack is committed page by page as it grows, so
// hundreds of workers cost what they use.
//
// Thread-safety: see thread.h.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <process.h>

#include <thread>

#include "platform/thread.h"

namespace corvane::platform {

struct Thread::Impl {
  HANDLE thread = nullptr;  // started and not yet joined
  std::thread fallback;     // a thread with the default stack
};

namespace {

unsigned __stdcall ThreadMain(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return 0;
}

}  // namespace

Thread::Thread() = default;

namespace {

// Windows would take any size and round it up to its allocation granularity;
// below this (what a POSIX host would refuse too) the default stack is the
// safer answer.
constexpr size_t kMinStack = 64 * 1024;

}  // namespace

Thread::Thread(size_t stack_bytes, std::function<void()> fn) : impl_(std::make_unique<Impl>()) {
  auto* heap_fn = new std::function<void()>(std::move(fn));
  // 0: the default stack of the executable.
  const unsigned reserve = stack_bytes < kMinStack ? 0u : static_cast<unsigned>(stack_bytes);
  const uintptr_t h = _beginthreadex(nullptr, reserve, ThreadMain, heap_fn,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h != 0) {
    impl_->thread = reinterpret_cast<HANDLE>(h);
    return;
  }
  // Refused: take the default stack rather than not run `fn`.
  std::unique_ptr<std::function<void()>> owned(heap_fn);
  impl_->fallback = std::thread(std::move(*owned));
}

Thread::~Thread() { Join(); }

Thread::Thread(Thread&& other) noexcept = default;

Thread& Thread::operator=(Thread&& other) noexcept {
  if (this != &other) {
    Join();
    impl_ = std::move(other.impl_);
  }
  return *this;
}

bool Thread::joinable() const { return impl_ && (impl_->thread || impl_->fallback.joinable()); }

void Thread::Join() {
  if (!impl_) return;
  if (impl_->thread) {
    WaitForSingleObject(impl_->thread, INFINITE);
    CloseHandle(impl_->thread);
    impl_->thread = nullptr;
  }
  if (impl_->fallback.joinable()) impl_->fallback.join();
}

}  // namespace corvane::platform
