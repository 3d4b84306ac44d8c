// POSIX implementation of Thread on pthreads, whose attributes carry the
// stack size.
//
// Thread-safety: see thread.h.
#include <pthread.h>

#include <thread>

#include "platform/thread.h"

namespace corvane::platform {

struct Thread::Impl {
  pthread_t thread{};
  bool native = false;  // `thread` was started and not yet joined
  std::thread fallback;  // a thread with the default stack
};

namespace {

void* ThreadMain(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

Thread::Thread() = default;

Thread::Thread(size_t stack_bytes, std::function<void()> fn) : impl_(std::make_unique<Impl>()) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A size below the host's minimum is refused and leaves the default.
  (void)pthread_attr_setstacksize(&attr, stack_bytes);
  auto* heap_fn = new std::function<void()>(std::move(fn));
  impl_->native = pthread_create(&impl_->thread, &attr, ThreadMain, heap_fn) == 0;
  pthread_attr_destroy(&attr);
  if (!impl_->native) {
    // The stack was refused: take the default one rather than not run `fn`.
    std::unique_ptr<std::function<void()>> owned(heap_fn);
    impl_->fallback = std::thread(std::move(*owned));
  }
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

bool Thread::joinable() const { return impl_ && (impl_->native || impl_->fallback.joinable()); }

void Thread::Join() {
  if (!impl_) return;
  if (impl_->native) {
    pthread_join(impl_->thread, nullptr);
    impl_->native = false;
  }
  if (impl_->fallback.joinable()) impl_->fallback.join();
}

}  // namespace corvane::platform
