/*
 * Carries cancellation, time limits, a logger and metadata through handles that share one State.
 * Cancelling travels down by stop callbacks: a context made by WithCancel registers on its
 * parent's stop source, and nothing registers the other way. A context given grace registers there
 * too, but its callback only writes an end time, which cancelled() compares with the clock. That
 * end passes without a stop request, so waits have to poll for it. The abandon source, one per
 * root, stops graced contexts at once.
 */
#include "base/context.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace corvane {

struct Context::State {
  using Clock = std::chrono::steady_clock;
  std::stop_source source;
  // Shared by every context of one root: stopped by Abandon.
  std::shared_ptr<std::stop_source> abandon = std::make_shared<std::stop_source>();
  // The end of a grace (Clock ticks since its epoch), shared with the
  // contexts derived from a context given grace; null for other contexts.
  std::shared_ptr<std::atomic<Clock::rep>> grace_end;
  std::optional<std::stop_callback<std::function<void()>>> grace_start;
  std::optional<std::stop_callback<std::function<void()>>> abandon_link;
  // Links this context's cancellation to its parent's.
  std::optional<std::stop_callback<std::function<void()>>> parent_link;
  Logger* logger = nullptr;
  std::shared_ptr<std::map<std::string, std::string>> metadata =
      std::make_shared<std::map<std::string, std::string>>();
};

const Error& ContextCanceled() {
  static const Error err = Error::New("context canceled");
  return err;
}

Context::Context() : state_(std::make_shared<State>()) {}

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  child->logger = state_->logger;
  child->metadata = state_->metadata;
  child->abandon = state_->abandon;
  child->grace_end = state_->grace_end;
  // The callback holds a copy of the stop source, not the State, so a parent does not keep its
  // child alive. If the parent is already stopped, emplace runs the callback at once and the child
  // starts out cancelled.
  std::stop_source child_source = child->source;
  child->parent_link.emplace(state_->source.get_token(),
                             std::function<void()>([child_source]() mutable {
                               child_source.request_stop();
                             }));
  return Context(std::move(child));
}

Context Context::WithGrace(std::chrono::nanoseconds grace) const {
  using Clock = State::Clock;
  // parent_link stays empty here, so cancelling the parent does not stop this context directly.
  auto child = std::make_shared<State>();
  child->logger = state_->logger;
  child->metadata = state_->metadata;
  child->abandon = state_->abandon;
  // The clock's maximum stands for a grace that has not started.
  auto end = std::make_shared<std::atomic<Clock::rep>>(Clock::time_point::max().time_since_epoch().count());
  child->grace_end = end;
  const auto grace_ticks = std::chrono::duration_cast<Clock::duration>(grace).count();
  // The grace starts when this context is cancelled, once.
  child->grace_start.emplace(state_->source.get_token(), std::function<void()>([end, grace_ticks] {
                               Clock::rep when = Clock::now().time_since_epoch().count() + grace_ticks;
                               Clock::rep none = Clock::time_point::max().time_since_epoch().count();
                               end->compare_exchange_strong(none, when);
                             }));
  std::stop_source child_source = child->source;
  child->abandon_link.emplace(state_->abandon->get_token(),
                              std::function<void()>([child_source]() mutable {
                                child_source.request_stop();
                              }));
  return Context(std::move(child));
}

void Context::Abandon() const {
  // Reaches graced contexts through abandon_link; a sibling without grace runs on.
  state_->abandon->request_stop();
  Cancel();
}

std::optional<std::chrono::steady_clock::time_point> Context::deadline() const {
  if (!state_->grace_end) return std::nullopt;
  using Clock = State::Clock;
  return Clock::time_point(Clock::duration(state_->grace_end->load()));
}

bool Context::cancelled() const {
  if (state_->source.stop_requested()) return true;
  if (!state_->grace_end) return false;
  return State::Clock::now().time_since_epoch().count() >= state_->grace_end->load();
}
std::stop_token Context::token() const { return state_->source.get_token(); }
Logger* Context::logger() const { return state_->logger; }
void Context::set_logger(Logger* logger) const { state_->logger = logger; }
const std::map<std::string, std::string>& Context::metadata() const { return *state_->metadata; }

void Context::Cancel() const { state_->source.request_stop(); }

Error Context::Err() const { return cancelled() ? ContextCanceled() : Error(); }

bool Context::SleepFor(std::chrono::nanoseconds d) const {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lock(mu);
  if (!state_->grace_end) {
    // The predicate is always false, so a spurious wake-up does not end the sleep; only the time
    // or a stop does.
    cv.wait_for(lock, state_->source.get_token(), d, [] { return false; });
    return !cancelled();
  }
  // A grace ends without a stop request: look again now and then.
  const auto until = std::chrono::steady_clock::now() + d;
  // A 250 ms sleep waits about 100, 100 and 50 ms, so the end of a grace is noticed within roughly
  // 100 ms, even one that starts during the sleep.
  while (!cancelled()) {
    auto left = until - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    cv.wait_for(lock, state_->source.get_token(),
                std::min<std::chrono::nanoseconds>(left, std::chrono::milliseconds(100)),
                [] { return false; });
  }
  return !cancelled();
}

// Assigns into the map that parent and derived contexts share, so all of them see it; set_logger
// reaches only this State and contexts derived afterwards.
void Context::set_metadata(std::map<std::string, std::string> md) const {
  *state_->metadata = std::move(md);
}

std::string Context::Metadata(const std::string& key) const {
  auto it = state_->metadata->find(key);
  return it == state_->metadata->end() ? std::string() : it->second;
}

}  // namespace corvane
