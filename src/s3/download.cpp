#include "s3/download.h"

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "s3/errors.h"

namespace corvane::s3 {

namespace {

struct RangeReply {
  int64_t bytes = 0;
  net::Response head;
};

// Fetches bytes [start, start+P) into the target, again from the start when
// the body breaks off (up to the client's retry count).
Error FetchRange(const Context& ctx, const BucketClient& client, const std::string& key,
                 int64_t start, int64_t part_size, size_t io_buffer,
                 const WriteAtFn& write_at, const ProgressFn& progress, RangeReply* out) {
  S3Request req;
  req.method = "GET";
  req.key = key;
  req.headers.push_back({"Range", "bytes=" + std::to_string(start) + "-" +
                                      std::to_string(start + part_size - 1)});
  req.transfer_manager = true;
  req.caller_retries_body = true;
  req.io_buffer = io_buffer;
  int64_t reported = 0;
  for (int attempt = 0;; ++attempt) {
    int64_t written = 0;
    net::BodySink sink = [&](const net::Response&, std::string_view chunk) -> Error {
      // A reply longer than the range asked for is cut at the range's end.
      int64_t room = part_size - written;
      if (room <= 0) return Error();
      if (static_cast<int64_t>(chunk.size()) > room) chunk = chunk.substr(0, room);
      if (Error err = write_at(start + written, chunk)) return err;
      written += static_cast<int64_t>(chunk.size());
      if (progress && written > reported) {
        progress(written - reported);
        reported = written;
      }
      return Error();
    };
    bool body_broke = false;
    Error err = client.Send(ctx, req, &out->head, sink);
    // Send hands a broken-off body back unretried, as the transport's error;
    // the target's own write failures are never fetched again.
    body_broke = !err.ok() && out->head.status >= 200 && out->head.status <= 299 &&
                 err.code().empty() && err.As<net::TransportError>() != nullptr;
    out->bytes = written;
    if (err.ok()) return Error();
    if (!body_broke || attempt >= client.retry_count() || ctx.cancelled()) return err;
  }
}

// The object's total size from the first range's reply; -1 when unknown.
int64_t TotalSize(const net::Response& head) {
  if (const std::string* cr = head.Header("Content-Range")) {
    size_t slash = cr->rfind('/');
    if (slash == std::string::npos) return -1;
    std::string total = cr->substr(slash + 1);
    if (total == "*" || total.empty()) return -1;
    return std::strtoll(total.c_str(), nullptr, 10);
  }
  if (const std::string* cl = head.Header("Content-Length")) {
    return std::strtoll(cl->c_str(), nullptr, 10);
  }
  return head.content_length;
}

}  // namespace

DownloadResult Download(const Context& ctx, const BucketClient& client, const std::string& key,
                        const TransferSettings& settings, const WriteAtFn& write_at,
                        const ProgressFn& progress, int64_t size_hint) {
  const int64_t part = std::max<int64_t>(1, settings.part_size);
  DownloadResult result;
  RangeReply first;
  const size_t first_buffer = IoBufferFor(size_hint < 0 ? part : std::min(part, size_hint));
  Error err = FetchRange(ctx, client, key, 0, part, first_buffer, write_at, progress, &first);
  result.bytes = first.bytes;
  const int64_t total = err ? -1 : TotalSize(first.head);
  // The ranges after the first: whole parts, or the one short rest.
  const size_t buffer =
      IoBufferFor(total < 0 ? part : std::min(part, std::max<int64_t>(0, total - part)));

  if (total < 0) {
    // Unknown size: one range after another until the store refuses one.
    int64_t start = part;
    while (err.ok()) {
      RangeReply r;
      err = FetchRange(ctx, client, key, start, part, buffer, write_at, progress, &r);
      result.bytes += r.bytes;
      start += part;
    }
    if (StatusCode(err) == 416) err = Error();
    result.error = err;
    return result;
  }

  std::mutex mu;
  int64_t next = part;
  Error recorded;
  auto worker = [&] {
    for (;;) {
      int64_t start;
      {
        std::lock_guard<std::mutex> lock(mu);
        if (!recorded.ok() || next >= total) return;
        start = next;
        next += part;
      }
      RangeReply r;
      Error e = FetchRange(ctx, client, key, start, part, buffer, write_at, progress, &r);
      std::lock_guard<std::mutex> lock(mu);
      result.bytes += r.bytes;
      if (e) recorded = e;
    }
  };
  const int64_t ranges_left = (total - part + part - 1) / part;
  const int workers =
      static_cast<int>(std::min<int64_t>(std::max(1, settings.concurrency), ranges_left));
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  result.error = recorded;
  return result;
}

}  // namespace corvane::s3
