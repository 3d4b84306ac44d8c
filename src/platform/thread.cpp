// The host-neutral part of Thread: a thread the host will not start with
// the chosen stack gets the default one, so that the work runs either way.
//
// Thread-safety: see thread.h.
#include "platform/thread.h"

#include <algorithm>
#include <thread>

#include "platform/thread_host.h"

namespace corvane::platform {

int ProcessorsAvailable() {
  const int n = host::AffinityProcessors();
  if (n > 0) return n;
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

struct Thread::Impl {
  host::NativeThread native;  // started with the chosen stack, not yet joined
  std::thread fallback;       // a thread with the default stack
};

Thread::Thread() = default;

Thread::Thread(size_t stack_bytes, std::function<void()> fn) : impl_(std::make_unique<Impl>()) {
  auto heap_fn = std::make_unique<std::function<void()>>(std::move(fn));
  if (host::StartThread(stack_bytes, heap_fn.get(), &impl_->native)) {
    heap_fn.release();  // the new thread owns it now
    return;
  }
  impl_->fallback = std::thread(std::move(*heap_fn));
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

bool Thread::joinable() const {
  return impl_ && (impl_->native.started || impl_->fallback.joinable());
}

void Thread::Join() {
  if (!impl_) return;
  if (impl_->native.started) {
    host::JoinThread(impl_->native);
    impl_->native = host::NativeThread();
  }
  if (impl_->fallback.joinable()) impl_->fallback.join();
}

}  // namespace corvane::platform
