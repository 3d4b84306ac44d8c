// Thread-safety: see curl_driver.h.
#include "net/curl_driver.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/socket_wait.h"

namespace corvane::net {

namespace {

// The longest a driver waits when neither a socket nor the timer libcurl
// asked for wakes it: only a bound, since new requests, stops and the end
// all wake the driver themselves.
constexpr std::chrono::milliseconds kIdleWait(1000);

}  // namespace

// One request handed to a driver. The waiting caller and the driver each
// hold it, so the driver can wake the caller after giving up the lock (a
// caller woken under it would only wait again, for the lock) while the
// caller, seeing `done`, may already have returned.
struct CurlDriver::Transfer {
  CURL* easy = nullptr;
  // The idle limit, and what the driver saw last of the bytes moved (only
  // the driver thread touches these two after Submit).
  std::chrono::milliseconds idle{0};
  curl_off_t moved = -1;
  std::chrono::steady_clock::time_point moved_at;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool cancelled = false;
  CURLcode result = CURLE_OK;

  void Finish(CURLcode r, bool was_cancelled) {
    {
      std::lock_guard<std::mutex> lock(mu);
      result = r;
      cancelled = was_cancelled;
      done = true;
    }
    cv.notify_one();
  }
};

// One driver thread and its multi handle, driven through libcurl's socket
// interface: the driver waits on the sockets libcurl names and tells it
// which are ready, so that each wake-up costs work for the ready
// connections only, not for every transfer in flight.
struct CurlDriver::Loop {
  struct Finished {
    std::shared_ptr<Transfer> transfer;
    CURLcode result = CURLE_OK;
    bool cancelled = false;
  };

  // Wakes the callers of `finished`, outside the driver's lock.
  static void FinishAll(std::vector<Finished>* finished) {
    for (Finished& f : *finished) f.transfer->Finish(f.result, f.cancelled);
    finished->clear();
  }

  CURLM* multi = nullptr;
  // Requests handed to this driver whose callers are still waiting.
  std::atomic<int> load{0};
  // Null when the host could not make one; every request then fails.
  std::unique_ptr<platform::SocketWaiter> waiter;
  std::mutex mu;
  std::vector<std::shared_ptr<Transfer>> incoming;
  std::vector<Transfer*> stopping;
  // Added to the multi handle and not yet finished.
  std::unordered_map<Transfer*, std::shared_ptr<Transfer>> active;
  bool closing = false;
  // The timer libcurl asked for; only the driver thread touches these.
  bool timer_set = false;
  std::chrono::steady_clock::time_point timer_due;
  // When the transfers are next looked at for idleness.
  std::chrono::steady_clock::time_point idle_scan_due;
  std::thread thread;

  Loop() {
    multi = curl_multi_init();
    // Keep every connection the transfers in flight opened: the next
    // transfer to the same host takes one instead of opening its own.
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1024L);
    Result<std::unique_ptr<platform::SocketWaiter>> made = platform::SocketWaiter::Create();
    if (made.ok()) waiter = std::move(made).value();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, SocketCb);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, TimerCb);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    thread = std::thread([this] { Run(); });
  }

  ~Loop() {
    {
      std::lock_guard<std::mutex> lock(mu);
      closing = true;
    }
    if (waiter) waiter->Wake();
    thread.join();
    curl_multi_cleanup(multi);
  }

  void Submit(std::shared_ptr<Transfer> t) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mu);
      // Requests already waiting have woken the driver, which takes them
      // all at once: one wake-up is enough.
      wake = incoming.empty();
      incoming.push_back(std::move(t));
    }
    if (wake && waiter) waiter->Wake();
  }

  // Asks for `t` to be stopped; ignored once it has finished.
  void Stop(Transfer* t) {
    {
      std::lock_guard<std::mutex> lock(mu);
      bool queued = false;
      for (const std::shared_ptr<Transfer>& i : incoming) queued = queued || i.get() == t;
      if (!queued && !active.count(t)) return;
      stopping.push_back(t);
    }
    if (waiter) waiter->Wake();
  }

  // libcurl names a socket to watch, or one to forget before it closes it.
  static int SocketCb(CURL*, curl_socket_t s, int what, void* userp, void*) {
    auto* loop = static_cast<Loop*>(userp);
    unsigned events = 0;
    if (what == CURL_POLL_IN || what == CURL_POLL_INOUT) events |= platform::kSocketRead;
    if (what == CURL_POLL_OUT || what == CURL_POLL_INOUT) events |= platform::kSocketWrite;
    return loop->waiter->Watch(static_cast<platform::NativeSocket>(s), events) ? -1 : 0;
  }

  // libcurl asks to be called back after `timeout_ms` (-1: no timer).
  static int TimerCb(CURLM*, long timeout_ms, void* userp) {
    auto* loop = static_cast<Loop*>(userp);
    loop->timer_set = timeout_ms >= 0;
    if (loop->timer_set) {
      loop->timer_due = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    return 0;
  }

  // Takes in new requests and stops; false when the driver is to end. The
  // stopped and refused requests go to `finished`.
  bool TakeRequests(std::vector<Finished>* finished) {
    std::lock_guard<std::mutex> lock(mu);
    if (closing && active.empty() && incoming.empty()) return false;
    for (Transfer* t : stopping) {
      std::shared_ptr<Transfer> found;
      for (std::shared_ptr<Transfer>& i : incoming) {
        if (i.get() == t) found = std::move(i);
      }
      const bool queued = found != nullptr;
      if (auto it = active.find(t); !queued && it != active.end()) {
        found = std::move(it->second);
        active.erase(it);
      }
      if (found) {
        if (!queued) curl_multi_remove_handle(multi, t->easy);
        finished->push_back({std::move(found), CURLE_ABORTED_BY_CALLBACK, true});
      }
    }
    stopping.clear();
    for (std::shared_ptr<Transfer>& t : incoming) {
      if (t == nullptr) continue;
      curl_easy_setopt(t->easy, CURLOPT_PRIVATE, t.get());
      CURLMcode added = waiter ? curl_multi_add_handle(multi, t->easy) : CURLM_INTERNAL_ERROR;
      if (added != CURLM_OK) {
        finished->push_back({std::move(t), CURLE_FAILED_INIT, false});
        continue;
      }
      t->moved_at = std::chrono::steady_clock::now();
      Transfer* key = t.get();
      active.emplace(key, std::move(t));
    }
    incoming.clear();
    return true;
  }

  // Stops the transfers that have moved no byte for their idle limit; they
  // go to `finished` as timed out. A peer that keeps a connection open and
  // says nothing would otherwise hold its caller for ever. Looked at about
  // once a second: the counters cost a little per transfer.
  void StopIdle(std::vector<Finished>* finished) {
    const auto now = std::chrono::steady_clock::now();
    if (now < idle_scan_due) return;
    idle_scan_due = now + std::chrono::seconds(1);
    std::lock_guard<std::mutex> lock(mu);
    for (auto it = active.begin(); it != active.end();) {
      Transfer* t = it->first;
      if (t->idle.count() <= 0) {
        ++it;
        continue;
      }
      curl_off_t down = 0, up = 0;
      long head = 0;
      curl_easy_getinfo(t->easy, CURLINFO_SIZE_DOWNLOAD_T, &down);
      curl_easy_getinfo(t->easy, CURLINFO_SIZE_UPLOAD_T, &up);
      curl_easy_getinfo(t->easy, CURLINFO_HEADER_SIZE, &head);
      const curl_off_t moved = down + up + head;
      if (moved != t->moved) {
        t->moved = moved;
        t->moved_at = now;
        ++it;
        continue;
      }
      if (now - t->moved_at < t->idle) {
        ++it;
        continue;
      }
      curl_multi_remove_handle(multi, t->easy);
      std::erase(stopping, t);
      finished->push_back({std::move(it->second), CURLE_OPERATION_TIMEDOUT, false});
      it = active.erase(it);
    }
  }

  void Run() {
    std::vector<platform::SocketReady> ready;
    std::vector<Finished> finished;
    std::vector<std::pair<Transfer*, CURLcode>> ended;
    for (;;) {
      const bool go_on = TakeRequests(&finished);
      FinishAll(&finished);
      if (!go_on) break;
      if (!waiter) {
        // Nothing can run; wait for the end without spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      auto wait = kIdleWait;
      if (timer_set) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(timer_due -
                                                                 std::chrono::steady_clock::now());
        wait = std::clamp(left, std::chrono::milliseconds(0), kIdleWait);
      }
      if (waiter->Wait(wait, &ready)) {
        // Not expected from a working host; pace the retries.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      int running = 0;
      for (const platform::SocketReady& r : ready) {
        int mask = 0;
        if (r.events & platform::kSocketRead) mask |= CURL_CSELECT_IN;
        if (r.events & platform::kSocketWrite) mask |= CURL_CSELECT_OUT;
        if (r.events & platform::kSocketError) mask |= CURL_CSELECT_ERR;
        curl_multi_socket_action(multi, static_cast<curl_socket_t>(r.sock), mask, &running);
      }
      if (timer_set && std::chrono::steady_clock::now() >= timer_due) {
        // Cleared first: the action may set the next timer.
        timer_set = false;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
      }
      StopIdle(&finished);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        char* priv = nullptr;
        curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
        ended.emplace_back(reinterpret_cast<Transfer*>(priv), msg->data.result);
        curl_multi_remove_handle(multi, msg->easy_handle);
      }
      if (ended.empty()) {
        FinishAll(&finished);
        continue;
      }
      {
        // One lock for all the transfers that ended in this turn.
        std::lock_guard<std::mutex> lock(mu);
        for (auto [t, result] : ended) {
          auto it = active.find(t);
          if (it == active.end()) continue;
          // A stop asked for meanwhile must not reach the caller's next
          // transfer, which may sit at the same address.
          std::erase(stopping, t);
          finished.push_back({std::move(it->second), result, false});
          active.erase(it);
        }
      }
      ended.clear();
      FinishAll(&finished);
    }
  }
};

CurlDriver::CurlDriver(int threads) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  for (int i = 0; i < std::max(1, threads); ++i) loops_.push_back(std::make_unique<Loop>());
}

CurlDriver::~CurlDriver() = default;

// Each driver keeps the connections its own transfers opened, as many as it
// once ran at the same time. A request sent to the least busy driver finds
// the connection that an earlier one left idle there; sent in turn, it could
// land beside busy ones and open another, and the drivers would together keep
// more connections (and TLS handshakes) than transfers ever ran at once.
CurlDriver::Loop& CurlDriver::Choose() {
  const size_t n = loops_.size();
  const size_t start = next_.fetch_add(1, std::memory_order_relaxed) % n;
  Loop* best = loops_[start].get();
  int best_load = best->load.load(std::memory_order_relaxed);
  for (size_t i = 1; i < n && best_load > 0; ++i) {
    Loop* l = loops_[(start + i) % n].get();
    const int l_load = l->load.load(std::memory_order_relaxed);
    if (l_load < best_load) {
      best = l;
      best_load = l_load;
    }
  }
  return *best;
}

CURLcode CurlDriver::Run(const Context& ctx, CURL* easy, std::chrono::milliseconds idle,
                         bool* cancelled) {
  Loop& loop = Choose();
  loop.load.fetch_add(1, std::memory_order_relaxed);
  struct Unload {
    Loop& loop;
    ~Unload() { loop.load.fetch_sub(1, std::memory_order_relaxed); }
  } unload{loop};
  // Held here until the end, and by the driver until it has woken us.
  auto held = std::make_shared<Transfer>();
  Transfer& t = *held;
  t.easy = easy;
  t.idle = idle;
  loop.Submit(held);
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
