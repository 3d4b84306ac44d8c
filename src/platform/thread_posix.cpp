// POSIX threads for Thread: pthreads, whose attributes carry the stack size.
//
// Thread-safety: see thread.h.
#include <pthread.h>
#include <sched.h>

#include <memory>

#include "platform/thread_host.h"

namespace corvane::platform::host {

namespace {

void* ThreadMain(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return nullptr;
}

}  // namespace

bool StartThread(size_t stack_bytes, std::function<void()>* fn, NativeThread* out) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // A size below the host's minimum is refused and leaves the default.
  (void)pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread{};
  const bool started = pthread_create(&thread, &attr, ThreadMain, fn) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  static_assert(sizeof(pthread_t) <= sizeof(std::uintptr_t));
  out->id = static_cast<std::uintptr_t>(thread);
  out->started = true;
  return true;
}

void JoinThread(const NativeThread& t) {
  pthread_join(static_cast<pthread_t>(t.id), nullptr);
}

int AffinityProcessors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

}  // namespace corvane::platform::host
