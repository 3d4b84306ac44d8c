// Thread-safety: see copy.h.
#include "transfer/copy.h"

#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/fs.h"
#include "s3/client_cache.h"
#include "transfer/copy_error_line.h"
#include "transfer/copy_plan.h"
#include "transfer/entry_feed.h"
#include "transfer/local_fs.h"
#include "transfer/local_walk.h"

namespace corvane::transfer {

namespace {

constexpr int kRetryCount = 10;

CopyHooks WithDefaults(const CopyHooks& in) {
  CopyHooks h = in;
  if (!h.write_stderr) {
    h.write_stderr = [](std::string_view s) { platform::Write(platform::Stream::kStderr, s); };
  }
  if (!h.write_stdout) {
    h.write_stdout = [](std::string_view s) { platform::Write(platform::Stream::kStdout, s); };
  }
  if (!h.exit) {
    h.exit = [](int status) { platform::ExitNow(status); };
  }
  if (!h.make_progress) {
    h.make_progress = [](bool show) -> std::unique_ptr<Progress> {
      if (show) return std::make_unique<ProgressDisplay>();
      return std::make_unique<InertProgress>();
    };
  }
  return h;
}

}  // namespace

Error Copy(const Context& ctx, const CopyRequest& req, const CopyHooks& in_hooks) {
  const CopyHooks hooks = WithDefaults(in_hooks);
  ColourAllowed();  // fixes the colour rules before anything can change them

  CopyOutput output(hooks.write_stderr);
  // Writes a failure that ends the copy before any transfer and returns it.
  auto stop = [&](const std::string& command, Error err) {
    if (!IsCancellation(err)) output.Write(CopyErrorLine(command, err.message()));
    output.Close();
    return err;
  };

  const std::string endpoint = platform::GetenvOr("S3_ENDPOINT_URL");
  if (!endpoint.empty() && endpoint.compare(0, 4, "http") != 0) {
    return stop("cp --sp " + req.source + " " + req.destination,
                Error::New("bad value for --endpoint-url " + endpoint +
                           ": scheme is missing. Must be of the form http://<hostname>/ or "
                           "https://<hostname>/"));
  }

  const std::string command = std::string("cp --show-progress=") +
                              (req.show_progress ? "true" : "false") + " " + req.source + " " +
                              req.destination;

  Result<std::unique_ptr<Engine>> started = Engine::Start(hooks.make_http, hooks.pool_threads);
  if (!started.ok()) {
    // The engine's own descriptors come first: a process at its limit of
    // open files ends here, as a transfer that met the limit would end it.
    if (started.error().Is(platform::ErrTooManyOpenFiles())) {
      CopyErrorCollector collector(command, &output, hooks.write_stdout, hooks.exit);
      collector.Report(TransferOutcome{started.error(), command});
    }
    return stop(command, started.error());
  }
  Engine& engine = **started;

  // The run's bucket clients; a client reports a failed region lookup
  // through the copy's own output. Their requests run on the engine's
  // loop; the credential sources' on its pool, through the blocking client
  // over the same loop.
  s3::BucketClientCache clients;
  s3::ClientOptions opts;
  opts.retry_count = kRetryCount;
  opts.endpoint = endpoint;
  opts.http = &engine.blocking();
  opts.async = &engine.http();
  opts.offload = &engine.offload();
  opts.write_line = [&output](std::string line) { output.Write(std::move(line)); };
  ClientOpener open_client = [&](const std::string& bucket) {
    return clients.Open(ctx, opts, bucket);
  };

  Result<CopyPlan> planned = PlanCopy(req, open_client);
  if (!planned.ok()) return stop(command, planned.error());
  CopyPlan& plan = planned.value();

  // The store side's client, opened here once: a transfer on the loop never
  // waits for one. A destination that cannot be opened fails every object.
  TransferEnv env;
  env.ctx = ctx;
  env.loop = &engine.loop();
  env.offload = &engine.offload();
  env.dest = plan.destination;
  env.batch = plan.batch;
  std::shared_ptr<const s3::BucketClient> client = plan.source_client;
  if (!plan.download) {
    Result<std::shared_ptr<const s3::BucketClient>> opened = open_client(plan.destination.bucket);
    if (opened.ok()) {
      client = *opened;
    } else {
      env.client_error = opened.error();
    }
  }
  env.client = client.get();

  std::unique_ptr<Progress> progress = hooks.make_progress(req.show_progress);
  progress->Start();

  // Ending the process at once (the open-file limit) must not leave the
  // temporary files of the transfers in flight behind.
  InFlightFiles temp_files;
  CopyErrorCollector collector(command, &output, hooks.write_stdout, [&](int status) {
    temp_files.DeleteAll();
    hooks.exit(status);
  });
  // At most 256 pieces (later ranges, parts) in flight across objects,
  // beside each object's own first request: so a copy holds at most 256
  // files and 512 requests' connections at once, whatever the mix of sizes
  // (with five pieces for each of 256 big objects it would be 1,536, past
  // the usual limit of 1,024 descriptors).
  s3::PieceBudget pieces(kTransferWorkers);
  Reservations reservations;
  env.progress = progress.get();
  env.settings.pieces = &pieces;
  env.temp_files = &temp_files;
  env.reservations = &reservations;
  // A run never replaces a file it wrote itself (two keys that differ in
  // letter case alone, on a file system that ignores case).
  PlacedFiles placed;
  env.placed = &placed;
  MadeDirectories directories;
  env.directories = &directories;
  env.write_line = [&output](std::string line) { output.Write(std::move(line)); };

  std::unique_ptr<EntryFeed> feed;
  switch (plan.expansion) {
    case Expansion::kSingle:
      feed = SingleEntryFeed(std::move(plan.single), &engine.loop());
      break;
    case Expansion::kWalk:
      feed = LocalFeed(std::make_unique<LocalWalk>(ctx, plan.source, plan.source),
                       &engine.offload());
      break;
    case Expansion::kExpand:
      feed = LocalFeed(std::make_unique<LocalExpansion>(ctx, plan.source), &engine.offload());
      break;
    case Expansion::kListing:
      feed = ListingFeed(ctx, plan.source_client.get(), plan.source);
      break;
  }

  CopyRun::Setup setup;
  setup.env = &env;
  setup.download = plan.download;
  setup.feed = feed.get();
  setup.output = &output;
  setup.collector = &collector;
  setup.command = command;
  auto run = std::make_unique<CopyRun>(std::move(setup));
  {
    std::mutex mu;
    std::condition_variable cv;
    bool ended = false;
    engine.loop().Post([&] {
      run->Start([&] {
        std::lock_guard<std::mutex> lock(mu);
        ended = true;
        cv.notify_one();
      });
    });
    // Bounded by the transfers themselves: every request's idle limit and
    // retry count, every job's end, and the run's cancellation.
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return ended; });
  }
  // What ran on the loop ends there.
  std::vector<Error> source_errors;
  bool cut_short = false;
  engine.RunOnLoop([&] {
    source_errors = run->source_errors();
    cut_short = run->cut_short();
    run.reset();
    feed.reset();
  });

  std::vector<Error> errors = collector.Close();
  output.Close();
  progress->Finish();

  if (cut_short) source_errors.push_back(ctx.Err().ok() ? ContextCanceled() : ctx.Err());
  errors.insert(errors.end(), source_errors.begin(), source_errors.end());
  if (errors.empty()) return Error();
  return Error::New(ResultText(errors));
}

}  // namespace corvane::transfer
