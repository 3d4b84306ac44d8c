#include "base/context.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace corvane {

struct Context::State {
  std::stop_source source;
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
  std::stop_source child_source = child->source;
  child->parent_link.emplace(state_->source.get_token(),
                             std::function<void()>([child_source]() mutable {
                               child_source.request_stop();
                             }));
  return Context(std::move(child));
}

bool Context::cancelled() const { return state_->source.stop_requested(); }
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
  cv.wait_for(lock, state_->source.get_token(), d, [] { return false; });
  return !cancelled();
}

void Context::set_metadata(std::map<std::string, std::string> md) const {
  *state_->metadata = std::move(md);
}

std::string Context::Metadata(const std::string& key) const {
  auto it = state_->metadata->find(key);
  return it == state_->metadata->end() ? std::string() : it->second;
}

}  // namespace corvane
