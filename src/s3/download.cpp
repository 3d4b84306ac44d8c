// Thread-safety: see download.h. The version pinned by the first reply is
// written only while the first range runs, alone (its retries included),
// and only read once later ranges start.
#include "s3/download.h"

#include <algorithm>
#include <mutex>

#include "s3/content_range.h"
#include "s3/errors.h"
#include "s3/time_format.h"

namespace corvane::s3 {

namespace {

// The version of the object that the first reply showed: by its ETag, or,
// when the store sent none, by its Last-Modified.
struct Version {
  bool pinned = false;
  std::string etag;    // as the store sent it (quotes included); "" when it sent none
  // Without an ETag: the first reply's Last-Modified ("" when it sent none
  // that reads as a date), and the time it names.
  std::string last_modified;
  TimePoint modified;
  int64_t total = -1;  // -1 when the store keeps the size to itself
};

// What one range's reply turned out to be.
struct RangeOutcome {
  int64_t bytes = 0;   // written by the attempt that ended the range
  int64_t total = -1;  // the object's size as this reply states it
  bool whole = false;  // a 200 reply: the body was the whole object
  bool end = false;    // the reply reached the object's last byte
  bool ended = false;  // a 416 that legitimately marks the object's end
};

struct RangeAsk {
  int64_t start = 0;
  int64_t length = 0;
  // The first range, which may be answered by the whole object.
  bool first = false;
  // No range at all: the whole object in one request, for an object whose
  // replies name no version to pin (see ErrNothingToPin).
  bool whole_object = false;
  // A 416 to this range's first request is the object's end (an empty
  // object, or one of unknown size that ended with the range before).
  bool may_end = false;
  size_t io_buffer = 0;
};

std::string RangeText(const RangeAsk& ask) {
  return "bytes=" + std::to_string(ask.start) + "-" + std::to_string(ask.start + ask.length - 1);
}

// What a request asked for, as messages name it.
std::string AskText(const RangeAsk& ask) {
  return ask.whole_object ? std::string("the whole object") : "range " + RangeText(ask);
}

Error RangeError(const RangeAsk& ask, const std::string& what) {
  return Error::New(AskText(ask) + ": " + what);
}

// A reply that shows another version than the first reply's.
Error Changed(const RangeAsk& ask, const std::string& what) {
  return Error::WithCause(AskText(ask) + ": " + what, ErrObjectChanged());
}

// The first reply names no version (neither an ETag nor a Last-Modified
// that reads as a date before the reply's own) and is not the whole object:
// its ranges could not be told to be of one version, so the object is
// fetched in one request instead. Not a failure of its own.
const Error& ErrNothingToPin() {
  static const Error err = Error::New("the reply names no version of the object");
  return err;
}

// An ETag as messages show it: as the store sent it (quotes included).
std::string EtagText(const std::string& etag) { return etag.empty() ? "(none)" : etag; }

// Checks a reply's head against the range asked for and the pinned version;
// on success sets how many body bytes must follow (`*expected`, -1 for a
// whole object of unstated length), pins the version when nothing has yet,
// and tells the target the object's size.
Error CheckHead(Version* version, const RangeAsk& ask, const net::Response& head,
                int64_t* expected, RangeOutcome* out, bool* pinned_now) {
  *pinned_now = false;
  int64_t total = -1;
  std::string shown;  // the Content-Range, as error texts quote it
  if (ask.whole_object && head.status != 200) {
    return RangeError(ask, "the store answered " + std::to_string(head.status) +
                               " instead of the object (200)");
  }
  if (head.status == 200 && ask.first) {
    if (head.content_length > kMaxObjectSize) {
      return RangeError(ask, "Content-Length " + std::to_string(head.content_length) +
                                 " is larger than any object a store holds");
    }
    out->whole = true;
    *expected = head.content_length;
    total = head.content_length;
  } else if (head.status != 206) {
    return RangeError(ask, "the store answered " + std::to_string(head.status) +
                               " instead of the range (206)");
  } else {
    const std::string* header = head.Header("Content-Range");
    if (!header) return RangeError(ask, "a 206 reply without Content-Range");
    Result<ContentRange> cr = ParseContentRange(*header);
    if (!cr.ok()) return RangeError(ask, cr.error().message());
    shown = "Content-Range \"" + *header + "\"";
    if (cr->total > kMaxObjectSize) {
      return RangeError(ask, shown + " gives a size larger than any object a store holds");
    }
    total = cr->total;
    const Version& v = *version;
    if (v.pinned && total != v.total) {
      return Changed(ask, shown + " gives another size than the first reply's " +
                              (v.total < 0 ? std::string("unknown size") : std::to_string(v.total)));
    }
    const int64_t asked_last = ask.start + ask.length - 1;
    if (cr->first != ask.start) return RangeError(ask, shown + " starts elsewhere");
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
    // A shorter length is a body that will come short: the attempt is
    // broken and fetched again. A longer one cannot be this range.
    if (head.content_length > *expected) {
      return RangeError(ask, "Content-Length " + std::to_string(head.content_length) +
                                 " does not match " + shown);
    }
  }
  out->total = total;

  const std::string* etag_header = head.Header("ETag");
  const std::string etag = etag_header ? *etag_header : std::string();
  const std::string* modified_header = head.Header("Last-Modified");
  std::optional<TimePoint> modified;
  if (modified_header) modified = ParseHttpDate(*modified_header);
  Version& v = *version;
  if (v.pinned) {
    if (etag != v.etag) {
      return Changed(ask, "ETag " + EtagText(etag) + " is not the first reply's " +
                              EtagText(v.etag));
    }
    if (v.etag.empty() && !v.last_modified.empty() && modified != v.modified) {
      return Changed(ask, "Last-Modified " +
                              (modified_header ? "\"" + *modified_header + "\""
                                               : std::string("(none)")) +
                              " is not the first reply's \"" + v.last_modified + "\"");
    }
    if (total != v.total) {
      return Changed(ask, "the store answered " + std::to_string(head.status) + " with " +
                              (total < 0 ? std::string("no size") : "size " + std::to_string(total)) +
                              ", not the first reply's " +
                              (v.total < 0 ? std::string("unknown size") : std::to_string(v.total)));
    }
    return Error();
  }
  // Last-Modified counts whole seconds: it tells versions apart only when
  // it lies before the second this reply was sent in (its Date), as any
  // version written from then on is dated later. An object written in
  // that second (or dated later, or a reply without a Date) may be
  // replaced by another of the same date.
  const std::string* date_header = head.Header("Date");
  std::optional<TimePoint> sent;
  if (date_header) sent = ParseHttpDate(*date_header);
  const bool dated_before = modified.has_value() && sent.has_value() && modified.value() < sent.value();
  if (etag.empty() && !dated_before && !out->whole && !out->end) return ErrNothingToPin();
  v.pinned = true;
  v.etag = etag;
  if (etag.empty() && dated_before) {
    v.last_modified = *modified_header;
    v.modified = modified.value();
  }
  v.total = total;
  *pinned_now = true;
  return Error();
}

// The request of one attempt at `ask`: its Range, and, once a reply has
// pinned the version, the condition that asks for that version. Read before
// the request goes out: the first range's retries ask for the version that
// its broken attempt showed.
void RangeRequest(const std::string& key, const RangeAsk& ask, const Version& v,
                  S3Request* req) {
  req->method = "GET";
  req->key = key;
  req->headers.clear();
  if (!ask.whole_object) req->headers.push_back({"Range", RangeText(ask)});
  if (v.pinned && !v.etag.empty()) {
    req->headers.push_back({"If-Match", v.etag});
  } else if (v.pinned && !v.last_modified.empty()) {
    // Written anew from the time it names: the store's own text goes into
    // no request.
    req->headers.push_back({"If-Unmodified-Since", FormatHttpDate(v.modified)});
  }
  req->transfer_manager = true;
  req->caller_retries_body = true;
  req->io_buffer = ask.io_buffer;
}

// What an attempt at `ask` came to once its request ended with `err` (its
// reply's status `status`; `sent` requests so far for the range, the
// client's own retries included; `checked`: the reply's head was checked,
// and `expected` body bytes were to follow): the range's outcome, or, with
// `*again`, a broken attempt to be made again from its start. A
// broken-off body comes back from the request unretried, as the
// transport's error; the target's own failures and refused replies are
// never fetched again.
Error JudgeAttempt(const Version& v, const RangeAsk& ask, Error err, int status, int sent,
                   bool checked, int64_t expected, RangeOutcome* out, bool* again) {
  *again = false;
  if (err && !checked) {
    const int refused = StatusCode(err);
    if (refused == 412) {
      return Changed(ask, "the store no longer holds the version " +
                              (v.etag.empty() ? "last modified \"" + v.last_modified + "\""
                                              : "with ETag " + EtagText(v.etag)) +
                              " (412 Precondition Failed)");
    }
    if (refused == 416 && !ask.whole_object) {
      if (ask.may_end && sent == 1) {
        out->ended = true;
        return Error();
      }
      // The object ends before bytes that an earlier reply said it has.
      return Changed(ask, "the store answered 416 (Range Not Satisfiable) after the first "
                          "reply had shown " +
                              (v.total < 0 ? std::string("more bytes")
                                           : std::to_string(v.total) + " bytes"));
    }
  }
  *again = !err.ok() && status >= 200 && status <= 299 && err.code().empty() &&
           err.As<net::TransportError>() != nullptr;
  if (err.ok()) {
    if (out->whole && expected < 0) {
      out->total = out->bytes;  // a whole object of unstated length ends where its body does
      return Error();
    }
    if (out->bytes == expected) return Error();
    err = RangeError(ask, "the body ended after " + std::to_string(out->bytes) + " of " +
                              std::to_string(expected) + " bytes");
    *again = true;
  }
  return err;
}

}  // namespace

const Error& ErrObjectChanged() {
  static const Error err = Error::New("the object changed while it was downloaded");
  return err;
}

// ---- The download as a state machine on the loop ----------------------------

struct ObjectDownload::Pinned {
  Version v;
};

namespace {

// A range's bytes go to the sink this many at a time (and whatever is left
// when its request ends): the sink writes them on another thread while the
// request holds still, and one hand-over per chunk as the socket gives them
// (tens of KiB) made a big download wait on hand-overs rather than bytes.
constexpr size_t kGathered = 256 << 10;

}  // namespace

// One range of the object: its request, again from its start while its
// attempts break off, and its bytes on their way to the sink.
struct ObjectDownload::Range final : S3Call::Owner, DownloadSink::Written {
  explicit Range(ObjectDownload* owner) : d(owner) {}

  void Begin(const RangeAsk& a) {
    busy = true;
    ask = a;
    attempt = 0;
    sent = 0;
    reported = 0;
    Attempt();
  }

  void Attempt() {
    out = RangeOutcome();
    expected = -1;
    checked = false;
    writing = false;
    gathered.clear();
    ended_while_writing = false;
    write_error = Error();
    RangeRequest(d->key_, ask, d->version_->v, &req);
    req.read_body = true;
    call.Start(*d->ctx_, *d->client_, req, this);
  }

  void OnAttempt() override { ++sent; }

  Error OnReplyHead(const net::Response& head) override {
    checked = true;
    bool pinned = false;
    Error err = CheckHead(&d->version_->v, ask, head, &expected, &out, &pinned);
    if (!err && pinned && d->version_->v.total >= 0) d->sink_->OnSize(d->version_->v.total);
    return err;
  }

  Result<net::Flow> OnReplyBody(const net::Response&, std::string_view chunk) override {
    if (!write_error.ok()) return write_error;
    const int64_t room = (expected >= 0 ? expected : kMaxObjectSize) - out.bytes;
    if (static_cast<int64_t>(chunk.size()) > room) {
      return RangeError(ask, "the reply holds more bytes than " +
                                 (expected >= 0 ? "it announced" : std::string("any object")));
    }
    const int64_t at = ask.start + out.bytes;
    out.bytes += static_cast<int64_t>(chunk.size());
    if (d->progress_ && *d->progress_ && out.bytes > reported) {
      (*d->progress_)(out.bytes - reported);
      reported = out.bytes;
    }
    // A chunk big enough on its own goes as it is, without a copy here.
    if (gathered.empty() && chunk.size() >= kGathered) return HandOver(at, chunk);
    if (gathered.empty()) gathered_at = at;
    gathered.append(chunk);
    if (gathered.size() < kGathered) return net::Flow::kGo;
    return HandOver(gathered_at, gathered);
  }

  // Bytes to the sink, which copies what it keeps.
  Result<net::Flow> HandOver(int64_t at, std::string_view bytes) {
    Result<net::Flow> placed = d->sink_->Place(at, bytes, this);
    gathered.clear();
    if (!placed.ok()) return placed.error();
    if (*placed == net::Flow::kPause) writing = true;
    return *placed;
  }

  void OnWritten(const Error& err) override {
    writing = false;
    if (err) write_error = err;
    // The request ended while the bytes were on their way: its end counts
    // only now, so that no later attempt writes where they still could.
    if (ended_while_writing) return AttemptOver(ended_error);
    call.Resume();
  }

  void OnDone(const Error& err) override {
    if (!writing && !gathered.empty() && write_error.ok()) {
      // What the request brought since the last hand-over, before its end
      // counts (an attempt that broke off too: the next one rewrites it).
      Result<net::Flow> placed = HandOver(gathered_at, gathered);
      if (!placed.ok()) write_error = placed.error();
    }
    if (writing) {
      ended_while_writing = true;
      ended_error = err;
      return;
    }
    AttemptOver(err);
  }

  void AttemptOver(Error err) {
    if (!write_error.ok()) return End(write_error);
    const net::Response& head = call.response();
    if (err.ok() && !checked) {
      checked = true;
      bool pinned = false;
      if (Error bad = CheckHead(&d->version_->v, ask, head, &expected, &out, &pinned)) {
        return End(bad);
      }
      if (pinned && d->version_->v.total >= 0) d->sink_->OnSize(d->version_->v.total);
    }
    bool again = false;
    err = JudgeAttempt(d->version_->v, ask, err, head.status, sent, checked, expected, &out,
                       &again);
    if (!again || attempt >= d->client_->retry_count() || d->ctx_->cancelled()) return End(err);
    ++attempt;
    Attempt();
  }

  void End(Error err) {
    busy = false;
    d->RangeEnded(this, std::move(err));
  }

  ObjectDownload* d;
  bool busy = false;
  RangeAsk ask;
  RangeOutcome out;
  S3Request req;
  S3Call call;
  int attempt = 0;
  int sent = 0;            // requests for this range, the client's retries included
  int64_t reported = 0;    // bytes told to the progress function
  int64_t expected = -1;
  bool checked = false;
  bool writing = false;    // bytes with the sink, the request paused
  std::string gathered;    // bytes received, not yet handed to the sink
  int64_t gathered_at = 0; // their offset in the object
  bool ended_while_writing = false;
  Error ended_error;
  Error write_error;
};

ObjectDownload::ObjectDownload() : version_(std::make_unique<Pinned>()) {}
ObjectDownload::~ObjectDownload() = default;

void ObjectDownload::Start(const Context& ctx, const BucketClient& client, const std::string& key,
                           const TransferSettings& settings, DownloadSink* sink,
                           const ProgressFn* progress, int64_t size_hint, Done* done) {
  ctx_.emplace(ctx);
  client_ = &client;
  key_ = key;
  settings_ = settings;
  sink_ = sink;
  progress_ = progress;
  size_hint_ = size_hint;
  done_ = done;
  part_ = std::max<int64_t>(1, settings.part_size);
  const size_t slots = static_cast<size_t>(std::max(1, settings.concurrency));
  while (ranges_.size() < slots) ranges_.push_back(std::make_unique<Range>(this));
  pass_ = 0;
  BeginPass();
}

ObjectDownload::Range* ObjectDownload::FreeRange() {
  for (auto& r : ranges_) {
    if (!r->busy) return r.get();
  }
  return nullptr;
}

void ObjectDownload::StartRange(Range* r, int64_t start, bool first, bool whole_object,
                                bool may_end, size_t io_buffer) {
  RangeAsk ask;
  ask.start = start;
  ask.length = part_;
  ask.first = first;
  ask.whole_object = whole_object;
  ask.may_end = may_end;
  ask.io_buffer = io_buffer;
  r->Begin(ask);
}

void ObjectDownload::BeginPass() {
  version_->v = Version();
  result_ = DownloadResult();
  recorded_ = Error();
  total_ = -1;
  running_ = 0;
  waiting_piece_ = false;
  state_ = State::kFirst;
  StartRange(ranges_[0].get(), 0, true, false, true,
             IoBufferFor(size_hint_ < 0 ? part_ : std::min(part_, size_hint_)));
}

void ObjectDownload::RangeEnded(Range* r, Error err) {
  switch (state_) {
    case State::kFirst:
    case State::kWhole:
      return FirstEnded(r, std::move(err));
    case State::kRanges: {
      --running_;
      result_.bytes += r->out.bytes;
      if (err) {
        recorded_ = std::move(err);
        // No further range after a failure: a piece still waited for is
        // not needed.
        if (waiting_piece_) {
          settings_.pieces->Withdraw(this);
          waiting_piece_ = false;
        }
      }
      const bool exhausted = !recorded_.ok() || next_ >= end_;
      if (running_ == 0 && exhausted && !waiting_piece_) {
        if (!recorded_.ok()) {
          result_.error = recorded_;
        } else if (result_.bytes != total_) {
          // Every range was checked to hold exactly its bytes; this cannot
          // happen unless that check is broken, and then no file may pass.
          result_.error = Error::New("wrote " + std::to_string(result_.bytes) +
                                     " bytes of an object of " + std::to_string(total_));
        } else {
          result_.size = total_;
        }
        if (settings_.pieces) settings_.pieces->Give();
        return PassEnded(result_.error);
      }
      Pump();
      // Last: the piece may go to this very download, which may start a
      // range at once.
      if (settings_.pieces) settings_.pieces->Give();
      return;
    }
    case State::kSerial:
      result_.bytes += r->out.bytes;
      if (err) return PassEnded(std::move(err));
      // The object ended exactly where the last range did, or this one
      // came short.
      if (r->out.ended || r->out.end) {
        result_.size = result_.bytes;
        return PassEnded(Error());
      }
      next_ += part_;
      return SerialNext();
    case State::kIdle:
    case State::kRestart:
      return;
  }
}

void ObjectDownload::FirstEnded(Range* r, Error err) {
  if (state_ == State::kFirst && err.Is(ErrNothingToPin())) {
    // Nothing of that reply was written: its head alone was read.
    state_ = State::kWhole;
    return StartRange(r, 0, true, true, false, IoBufferFor(size_hint_));
  }
  result_.bytes = r->out.bytes;
  if (err) return PassEnded(std::move(err));
  if (r->out.ended) {
    result_.size = 0;  // an empty object has no first byte to send
    return PassEnded(Error());
  }
  if (r->out.whole) {
    result_.size = r->out.total;
    return PassEnded(Error());
  }
  if (r->out.total >= 0) {
    total_ = r->out.total;
    state_ = State::kRanges;
    next_ = 1;
    end_ = (total_ - 1) / part_ + 1;
    if (next_ >= end_) {
      result_.size = total_;
      return PassEnded(Error());
    }
    return Pump();
  }
  // Unknown size: one range after another until the object ends.
  if (r->out.end) {
    result_.size = result_.bytes;
    return PassEnded(Error());
  }
  state_ = State::kSerial;
  next_ = part_;
  SerialNext();
}

void ObjectDownload::Pump() {
  while (recorded_.ok() && !waiting_piece_ && next_ < end_) {
    Range* r = FreeRange();
    if (r == nullptr) return;
    if (settings_.pieces && !settings_.pieces->Take(this)) {
      waiting_piece_ = true;
      return;
    }
    ++running_;
    const int64_t n = next_++;
    const int64_t rest = std::max<int64_t>(0, total_ - part_);
    StartRange(r, n * part_, false, false, false, IoBufferFor(std::min(part_, rest)));
  }
}

void ObjectDownload::OnPieceGranted() {
  waiting_piece_ = false;
  Range* r = FreeRange();
  if (!recorded_.ok() || next_ >= end_ || r == nullptr || ctx_->cancelled()) {
    // Not needed any more: back it goes, and this download ends if nothing
    // of it runs.
    if (ctx_->cancelled() && recorded_.ok()) recorded_ = RequestCanceled();
    settings_.pieces->Give();
    if (running_ == 0) {
      result_.error = recorded_;
      if (result_.error.ok()) result_.size = total_;
      PassEnded(result_.error);
    }
    return;
  }
  ++running_;
  const int64_t n = next_++;
  const int64_t rest = std::max<int64_t>(0, total_ - part_);
  StartRange(r, n * part_, false, false, false, IoBufferFor(std::min(part_, rest)));
  Pump();
}

void ObjectDownload::SerialNext() {
  if (next_ >= kMaxObjectSize) {
    RangeAsk past;
    past.start = next_;
    past.length = part_;
    return PassEnded(RangeError(past, "the object runs past the largest size a store holds"));
  }
  StartRange(ranges_[0].get(), next_, false, false, true, IoBufferFor(part_));
}

void ObjectDownload::PassEnded(Error err) {
  result_.error = std::move(err);
  if (result_.error.ok() || !result_.error.Is(ErrObjectChanged())) return Finish();
  if (pass_ >= kChangedObjectRestarts || ctx_->cancelled()) {
    result_.size = -1;
    result_.error = Error::WithCause(
        ErrObjectChanged().message() + ": " + result_.error.message(), result_.error);
    return Finish();
  }
  ++pass_;
  // Nothing of the replaced version may survive in the target.
  state_ = State::kRestart;
  Result<net::Flow> dropped = sink_->Restart(this);
  if (!dropped.ok()) {
    result_.error = dropped.error();
    return Finish();
  }
  if (*dropped == net::Flow::kGo) BeginPass();
}

void ObjectDownload::OnWritten(const Error& err) {
  if (state_ != State::kRestart) return;
  if (err) {
    result_.error = err;
    return Finish();
  }
  BeginPass();
}

void ObjectDownload::Finish() {
  if (!result_.error.ok()) result_.size = -1;
  state_ = State::kIdle;
  if (waiting_piece_ && settings_.pieces) settings_.pieces->Withdraw(this);
  waiting_piece_ = false;
  done_->OnDownloaded(result_);
}

}  // namespace corvane::s3
