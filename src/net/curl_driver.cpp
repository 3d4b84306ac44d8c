// Thread-safety: see curl_driver.h.
#include "net/curl_driver.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_set>
#include <vector>

namespace corvane::net {

namespace {

// The longest a driver sleeps in curl_multi_poll when nothing wakes it. On
// Windows libcurl waits on socket events, and a socket that stays writable
// signals FD_WRITE only once: under Wine (measured) an upload then sends one
// buffer per wait and a 50 MiB part took 42 s at a 1 s ceiling. Waking every
// 10 ms bounds that at the cost of 100 idle wake-ups a second per driver.
#ifdef _WIN32
constexpr int kPollCeilingMs = 10;
#else
constexpr int kPollCeilingMs = 1000;
#endif

}  // namespace

// One request handed to a driver; lives on the waiting caller's stack.
struct CurlDriver::Transfer {
  CURL* easy = nullptr;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool cancelled = false;
  CURLcode result = CURLE_OK;

  void Finish(CURLcode r, bool was_cancelled) {
    std::lock_guard<std::mutex> lock(mu);
    result = r;
    cancelled = was_cancelled;
    done = true;
    cv.notify_one();
  }
};

// One driver thread and its multi handle.
struct CurlDriver::Loop {
  CURLM* multi = nullptr;
  std::mutex mu;
  std::vector<Transfer*> incoming;
  std::vector<Transfer*> stopping;
  // Added to the multi handle and not yet finished.
  std::unordered_set<Transfer*> active;
  bool closing = false;
  std::thread thread;

  Loop() {
    multi = curl_multi_init();
    // Keep every connection the transfers in flight opened: the next
    // transfer to the same host takes one instead of opening its own.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1024L);
    thread = std::thread([this] { Run(); });
  }

  ~Loop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      closing = true;
    }
    curl_multi_wakeup(multi);
    thread.join();
    curl_multi_cleanup(multi);
  }

  void Submit(Transfer* t) {
    {
      std::lock_guard<std::mutex> lock(mu);
      incoming.push_back(t);
    }
    curl_multi_wakeup(multi);
  }

  // Asks for `t` to be stopped; ignored once it has finished.
  void Stop(Transfer* t) {
    {
      std::lock_guard<std::mutex> lock(mu);
      bool queued = false;
      for (Transfer* i : incoming) queued = queued || i == t;
      if (!queued && !active.count(t)) return;
      stopping.push_back(t);
    }
    curl_multi_wakeup(multi);
  }

  void Run() {
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mu);
        if (closing && active.empty() && incoming.empty()) return;
        for (Transfer* t : stopping) {
          bool queued = false;
          for (Transfer*& i : incoming) {
            if (i == t) {
              i = nullptr;
              queued = true;
            }
          }
          if (queued || active.erase(t)) {
            if (!queued) curl_multi_remove_handle(multi, t->easy);
            t->Finish(CURLE_ABORTED_BY_CALLBACK, true);
          }
        }
        stopping.clear();
        for (Transfer* t : incoming) {
          if (t == nullptr) continue;
          curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t);
          CURLMcode added = curl_multi_add_handle(multi, t->easy);
          if (added != CURLM_OK) {
            t->Finish(CURLE_FAILED_INIT, false);
            continue;
          }
          active.insert(t);
        }
        incoming.clear();
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* priv = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
        auto* t = reinterpret_cast<Transfer*>(priv);
        CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi, msg->easy_handle);
        std::lock_guard<std::mutex> lock(mu);
        if (!active.erase(t)) continue;
        // A stop asked for meanwhile must not reach the caller's next
        // transfer, which may sit at the same address.
        std::erase(stopping, t);
        t->Finish(result, false);
      }
      curl_multi_poll(multi, nullptr, 0, kPollCeilingMs, nullptr);
    }
  }
};

CurlDriver::CurlDriver(int threads) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  for (int i = 0; i < std::max(1, threads); ++i) loops_.push_back(std::make_unique<Loop>());
}

CurlDriver::~CurlDriver() = default;

CURLcode CurlDriver::Run(const Context& ctx, CURL* easy, bool* cancelled) {
  Loop& loop = *loops_[next_.fetch_add(1, std::memory_order_relaxed) % loops_.size()];
  Transfer t;
  t.easy = easy;
  loop.Submit(&t);
  {
    std::stop_callback stop(ctx.token(), [&loop, &t] { loop.Stop(&t); });
    std::unique_lock<std::mutex> lock(t.mu);
    bool stop_asked = false;
    while (!t.done) {
      if (!ctx.deadline()) {
        t.cv.wait(lock);
        continue;
      }
      // A context given grace is cancelled by the clock, which wakes no
      // one: look at it now and then.
      t.cv.wait_for(lock, std::chrono::milliseconds(100));
      if (!t.done && !stop_asked && ctx.cancelled()) {
        stop_asked = true;
        lock.unlock();
        loop.Stop(&t);
        lock.lock();
      }
    }
  }
  *cancelled = t.cancelled;
  return t.result;
}

}  // namespace corvane::net
