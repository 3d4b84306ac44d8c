// Thread-safety: see http_loops.h.
#include "net/http_loops.h"

#include <algorithm>

namespace corvane::net {

namespace {

// What the program's client is when its loops cannot start (the host gave
// no socket waiter): every request fails with that reason.
class BrokenClient final : public Client {
 public:
  explicit BrokenClient(Error why) : why_(std::move(why)) {}
  Error Do(const Context&, const Request&, Response* resp, const BodySink&) const override {
    *resp = Response();
    return why_;
  }

 private:
  Error why_;
};

}  // namespace

Result<std::unique_ptr<HttpLoops>> HttpLoops::Start(int loops) {
  std::unique_ptr<HttpLoops> h(new HttpLoops);
  std::vector<AsyncClient*> clients;
  // A count of zero or less still gives one loop: LoopClient takes its starting slot modulo the
  // number of clients, so an empty list would divide by zero.
  for (int i = 0; i < std::max(1, loops); ++i) {
    Result<std::unique_ptr<EventLoop>> loop = EventLoop::Start();
    // Leaving here destroys h, whose destructor ends the clients and loops already started, so a
    // failure on a later loop leaves none behind.
    if (!loop.ok()) return loop.error();
    h->loops_.push_back(std::move(loop).value());
    h->clients_.push_back(std::make_unique<CurlAsyncClient>(h->loops_.back().get()));
    clients.push_back(h->clients_.back().get());
  }
  h->blocking_ = std::make_unique<LoopClient>(std::move(clients));
  return h;
}

HttpLoops::~HttpLoops() {
  // LoopClient holds plain pointers to the clients, and each client was given one to its loop, so
  // users go before what they use.
  blocking_.reset();
  clients_.clear();
  loops_.clear();
}

const Client& DefaultClient() {
  struct Program {
    std::unique_ptr<HttpLoops> loops;
    std::unique_ptr<Client> broken;
    const Client* client = nullptr;
  };
  static const Program program = [] {
    Program p;
    Result<std::unique_ptr<HttpLoops>> made = HttpLoops::Start();
    if (made.ok()) {
      p.loops = std::move(made).value();
      // This points at an object on the heap, so it stays valid when p is moved out of the lambda.
      p.client = &p.loops->client();
    } else {
      p.broken = std::make_unique<BrokenClient>(made.error());
      p.client = p.broken.get();
    }
    return p;
  }();
  return *program.client;
}

}  // namespace corvane::net
