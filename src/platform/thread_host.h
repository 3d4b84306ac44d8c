// What each host supplies for platform::Thread: starting a thread with a
// chosen stack, and joining it. The rest (the fallback to the default stack,
// moves, joins on destruction) is written once in thread.cpp. Internal to
// platform/.
//
// Thread-safety: as thread.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace corvane::platform::host {

/// A started thread as the host names it (a pthread_t, a HANDLE).
struct NativeThread {
  std::uintptr_t id = 0;
  bool started = false;
};

/// Starts `*fn` on a thread with a stack of `stack_bytes`, which the host may
/// round up. On success the new thread owns and deletes `fn`; on failure
/// (the size refused, no thread) `fn` stays the caller's.
bool StartThread(size_t stack_bytes, std::function<void()>* fn, NativeThread* out);

/// Waits for a thread StartThread started, and releases it.
void JoinThread(const NativeThread& t);

/// The processors of the process's affinity; 0 when the host cannot tell.
int AffinityProcessors();

}  // namespace corvane::platform::host
