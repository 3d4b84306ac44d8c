// Something that runs tasks handed to it from any thread: an event loop
// (net/event_loop.h), or a test's stand-in. The work pool
// (platform/work_pool.h) posts its completions to one, so that they run
// where their owner lives instead of on the pool's threads.
//
// Thread-safety: Post may be called from any thread; where and when the task
// runs is the implementation's, but tasks from one thread run in the order
// they were posted.
#pragma once

#include <functional>

namespace corvane {

using Task = std::function<void()>;

class Executor {
 public:
  virtual ~Executor() = default;
  /// Runs `task` later, never inside this call.
  virtual void Post(Task task) = 0;
};

}  // namespace corvane
