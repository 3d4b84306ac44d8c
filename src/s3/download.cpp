// Thread-safety: see download.h.
#include "s3/download.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "s3/content_range.h"
#include "s3/errors.h"
#include "s3/piece_runner.h"

namespace corvane::s3 {

namespace {

// What one range's reply turned out to be.
struct RangeOutcome {
  int64_t bytes = 0;   // written
  int64_t total = -1;  // the object's size as this reply states it
  bool whole = false;  // a 200 reply: the body was the whole object
  bool end = false;    // the reply reached the object's last byte
};

struct RangeAsk {
  int64_t start = 0;
  int64_t length = 0;
  int64_t known_total = -1;  // stated by the first range; -1 before it or when unknown
  bool first = false;        // the first range may be answered by the whole object
  size_t io_buffer = 0;
};

std::string RangeText(const RangeAsk& ask) {
  return "bytes=" + std::to_string(ask.start) + "-" + std::to_string(ask.start + ask.length - 1);
}

Error RangeError(const RangeAsk& ask, const std::string& what) {
  return Error::New("range " + RangeText(ask) + ": " + what);
}

// Checks a reply's head against the range asked for; on success sets how
// many body bytes must follow (`*expected`, -1 for a whole object of unstated
// length) and what the reply says of the object.
Error CheckHead(const RangeAsk& ask, const net::Response& head, int64_t* expected,
                RangeOutcome* out) {
  if (head.status == 200 && ask.first) {
    if (head.content_length > kMaxObjectSize) {
      return RangeError(ask, "Content-Length " + std::to_string(head.content_length) +
                                 " is larger than any object a store holds");
    }
    out->whole = true;
    *expected = head.content_length;
    out->total = head.content_length;
    return Error();
  }
  if (head.status != 206) {
    return RangeError(ask, "the store answered " + std::to_string(head.status) +
                               " instead of the range (206)");
  }
  const std::string* header = head.Header("Content-Range");
  if (!header) return RangeError(ask, "a 206 reply without Content-Range");
  Result<ContentRange> cr = ParseContentRange(*header);
  if (!cr.ok()) return RangeError(ask, cr.error().message());
  const std::string shown = "Content-Range \"" + *header + "\"";
  if (cr->total > kMaxObjectSize) {
    return RangeError(ask, shown + " gives a size larger than any object a store holds");
  }
  const int64_t asked_last = ask.start + ask.length - 1;
  if (cr->first != ask.start) return RangeError(ask, shown + " starts elsewhere");
  if (ask.known_total >= 0 && cr->total != ask.known_total) {
    return RangeError(ask, shown + " gives another size than the first range's " +
                               std::to_string(ask.known_total));
  }
  if (cr->total >= 0) {
    if (cr->last != std::min(asked_last, cr->total - 1)) {
      return RangeError(ask, shown + " does not cover the range asked for");
    }
    out->end = cr->last == cr->total - 1;
  } else {
    if (cr->last > asked_last) return RangeError(ask, shown + " runs past the range asked for");
    out->end = cr->last < asked_last;
  }
  *expected = cr->last - cr->first + 1;
  if (head.content_length >= 0 && head.content_length != *expected) {
    return RangeError(ask, "Content-Length " + std::to_string(head.content_length) +
                               " does not match " + shown);
  }
  out->total = cr->total;
  return Error();
}

// Fetches one range into the target, again from its start when the body
// breaks off or comes short (up to the client's retry count).
Error FetchRange(const Context& ctx, const BucketClient& client, const std::string& key,
                 const RangeAsk& ask, const WriteAtFn& write_at, const ProgressFn& progress,
                 RangeOutcome* out) {
  S3Request req;
  req.method = "GET";
  req.key = key;
  req.headers.push_back({"Range", RangeText(ask)});
  req.transfer_manager = true;
  req.caller_retries_body = true;
  req.io_buffer = ask.io_buffer;
  int64_t reported = 0;
  for (int attempt = 0;; ++attempt) {
    *out = RangeOutcome();
    int64_t expected = -1;
    bool checked = false;
    net::Response head;
    net::BodySink sink = [&](const net::Response& h, std::string_view chunk) -> Error {
      if (!checked) {
        checked = true;
        if (Error err = CheckHead(ask, h, &expected, out)) return err;
      }
      const int64_t room = (expected >= 0 ? expected : kMaxObjectSize) - out->bytes;
      if (static_cast<int64_t>(chunk.size()) > room) {
        return RangeError(ask, "the reply holds more bytes than " +
                                   (expected >= 0 ? "it announced" : std::string("any object")));
      }
      if (Error err = write_at(ask.start + out->bytes, chunk)) return err;
      out->bytes += static_cast<int64_t>(chunk.size());
      if (progress && out->bytes > reported) {
        progress(out->bytes - reported);
        reported = out->bytes;
      }
      return Error();
    };
    Error err = client.Send(ctx, req, &head, sink);
    // Send hands a broken-off body back unretried, as the transport's error;
    // the target's own write failures and refused replies are never fetched
    // again.
    bool again = !err.ok() && head.status >= 200 && head.status <= 299 && err.code().empty() &&
                 err.As<net::TransportError>() != nullptr;
    if (err.ok()) {
      if (!checked) {
        checked = true;
        if (Error bad = CheckHead(ask, head, &expected, out)) return bad;
      }
      if (out->whole) {
        if (out->total < 0) out->total = out->bytes;
        return Error();
      }
      if (out->bytes == expected) return Error();
      err = RangeError(ask, "the body ended after " + std::to_string(out->bytes) + " of " +
                                std::to_string(expected) + " bytes");
      again = true;
    }
    if (!again || attempt >= client.retry_count() || ctx.cancelled()) return err;
  }
}

}  // namespace

DownloadResult Download(const Context& ctx, const BucketClient& client, const std::string& key,
                        const TransferSettings& settings, const DownloadTarget& target,
                        const ProgressFn& progress, int64_t size_hint) {
  const int64_t part = std::max<int64_t>(1, settings.part_size);
  DownloadResult result;

  RangeAsk ask;
  ask.length = part;
  ask.first = true;
  ask.io_buffer = IoBufferFor(size_hint < 0 ? part : std::min(part, size_hint));
  RangeOutcome first;
  Error err = FetchRange(ctx, client, key, ask, target.write_at, progress, &first);
  result.bytes = first.bytes;
  if (err) {
    // An empty object has no first byte to send.
    if (StatusCode(err) != 416) result.error = err;
    return result;
  }
  if (first.whole) return result;

  if (first.total >= 0) {
    const int64_t total = first.total;
    if (target.on_size) target.on_size(total);
    std::mutex mu;
    RangeAsk rest;
    rest.length = part;
    rest.known_total = total;
    rest.io_buffer = IoBufferFor(std::min(part, std::max<int64_t>(0, total - part)));
    result.error = RunPieces(
        settings.executor, 1, (total - 1) / part + 1, settings.concurrency,
        [&](int64_t n) -> Error {
          RangeAsk ask_n = rest;
          ask_n.start = n * part;
          RangeOutcome r;
          Error e = FetchRange(ctx, client, key, ask_n, target.write_at, progress, &r);
          std::lock_guard<std::mutex> lock(mu);
          result.bytes += r.bytes;
          return e;
        });
    return result;
  }

  // Unknown size: one range after another until the object ends.
  RangeAsk next;
  next.length = part;
  next.io_buffer = IoBufferFor(part);
  for (next.start = part; !first.end; next.start += part) {
    if (next.start >= kMaxObjectSize) {
      result.error = RangeError(next, "the object runs past the largest size a store holds");
      return result;
    }
    RangeOutcome r;
    err = FetchRange(ctx, client, key, next, target.write_at, progress, &r);
    result.bytes += r.bytes;
    if (err) {
      // The object ended exactly where the last range did.
      if (StatusCode(err) != 416) result.error = err;
      return result;
    }
    first.end = r.end;
  }
  return result;
}

}  // namespace corvane::s3
