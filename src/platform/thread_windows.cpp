// Windows threads for Thread: _beginthreadex (the C library's thread start,
// which sets up its per-thread state), whose stack size is taken as the size
// to reserve: the stack is committed page by page as it grows, so a thread
// costs what it uses.
//
// Thread-safety: see thread.h.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <process.h>

#include <memory>

#include "platform/thread_host.h"

namespace corvane::platform::host {

namespace {

unsigned __stdcall ThreadMain(void* arg) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return 0;
}

// Windows would take any size and round it up to its allocation granularity;
// below this (what a POSIX host would refuse too) the default stack is the
// safer answer.
constexpr size_t kMinStack = 64 * 1024;

}  // namespace

bool StartThread(size_t stack_bytes, std::function<void()>* fn, NativeThread* out) {
  // 0: the default stack of the executable.
  const unsigned reserve = stack_bytes < kMinStack ? 0u : static_cast<unsigned>(stack_bytes);
  const uintptr_t h = _beginthreadex(nullptr, reserve, ThreadMain, fn,
                                     STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == 0) return false;
  out->id = h;
  out->started = true;
  return true;
}

void JoinThread(const NativeThread& t) {
  const auto handle = reinterpret_cast<HANDLE>(t.id);
  WaitForSingleObject(handle, INFINITE);
  CloseHandle(handle);
}

int AffinityProcessors() {
  DWORD_PTR process = 0, system = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return 0;
  int n = 0;
  for (; process != 0; process &= process - 1) ++n;
  return n;
}

}  // namespace corvane::platform::host
