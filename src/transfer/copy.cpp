// Thread-safety: see copy.h.
#include "transfer/copy.h"

#include <optional>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "s3/client_cache.h"
#include "s3/stat.h"
#include "transfer/copy_error_line.h"
#include "transfer/copy_plan.h"
#include "transfer/copy_pool.h"
#include "transfer/local_fs.h"
#include "transfer/transfer_steps.h"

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
  if (!h.http) h.http = &net::DefaultClient();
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

  // The run's bucket clients; a client reports a failed region lookup
  // through the copy's own output.
  s3::BucketClientCache clients;
  s3::ClientOptions opts;
  opts.retry_count = kRetryCount;
  opts.endpoint = endpoint;
  opts.http = hooks.http;
  opts.write_line = [&output](std::string line) { output.Write(std::move(line)); };
  ClientOpener open_client = [&](const std::string& bucket) {
    return clients.Open(ctx, opts, bucket);
  };

  Result<CopyPlan> planned = PlanCopy(ctx, req, open_client);
  if (!planned.ok()) return stop(command, planned.error());
  CopyPlan& plan = planned.value();
  const ObjectUrl& dst = plan.destination;
  const bool download = plan.download;
  const bool batch = plan.batch;

  std::unique_ptr<Progress> progress = hooks.make_progress(req.show_progress);
  progress->Start();

  // Ending the process at once (the open-file limit) must not leave the
  // temporary files of the transfers in flight behind.
  InFlightFiles temp_files;
  CopyErrorCollector collector(command, &output, hooks.write_stdout, [&](int status) {
    temp_files.DeleteAll();
    hooks.exit(status);
  });
  // The ranges and parts of big objects run on threads kept for the whole
  // copy, like the transfers themselves, so their connections serve one
  // object after another. As many as there are transfers: a transfer
  // whose pieces run waits for them and holds no connection meanwhile, so
  // the copy holds at most 256 files and 512 requests' connections at once
  // (with five pieces for each of 256 big objects it would be 1,536, past
  // the usual limit of 1,024 descriptors).
  TransferPool pieces(kTransferWorkers);
  Reservations reservations;
  TransferEnv env;
  env.ctx = ctx;
  env.open_client = open_client;
  env.progress = progress.get();
  env.settings.executor = &pieces;
  env.temp_files = &temp_files;
  env.reservations = &reservations;
  // A run never replaces a file it wrote itself (two keys that differ in
  // letter case alone, on a file system that ignores case).
  PlacedFiles placed;
  env.placed = &placed;
  MadeDirectories directories;
  env.directories = &directories;
  env.write_line = [&output](std::string line) { output.Write(std::move(line)); };

  std::vector<Error> source_errors;
  auto source_failure = [&](Error err) {
    output.Write(CopyErrorLine(command, err.message()));
    source_errors.push_back(std::move(err));
  };

  // An interrupt stops the listing or walk part-way. The entries it never
  // produced are not copied, so the copy must not end as a success even when
  // every transfer it did start has finished: the cancellation is counted in
  // the result, without a copy error line.
  bool expansion_cut_short = false;
  {
    // Entries queued beyond the workers: a worker that finishes takes the
    // next one at once, and this loop wakes once per 32 finished transfers
    // to hand out more, rather than once per transfer (which for trees of
    // small files costs more than the transfers' own work).
    constexpr size_t kQueuedEntries = 64;
    TransferPool pool(kTransferWorkers, kQueuedEntries);
    while (std::optional<ObjectEntry> entry = plan.entries->Next()) {
      if (!entry->error.ok() && IsCancellation(entry->error)) {
        expansion_cut_short = true;
        continue;
      }
      if (entry->type == ObjectType::kDirectory) continue;
      if (entry->type != ObjectType::kFile) {
        source_failure(
            Error::New("object '" + ToString(entry->url) + "' is not a regular file"));
        continue;
      }
      if (!entry->error.ok()) {
        source_failure(entry->error);
        continue;
      }
      if (entry->storage_class == "GLACIER") {
        source_failure(
            Error::New("object '" + ToString(entry->url) + "' is on Glacier storage"));
        continue;
      }
      if (entry->size == 0) {
        // Only the display needs the size; an object whose status cannot be
        // had still gets its transfer, which reports the real failure.
        if (download) {
          Result<s3::ObjectInfo> info = s3::StatObject(ctx, *plan.source_client, entry->url.path);
          if (info.ok()) entry->size = info->size;
        } else if (Result<ObjectEntry> st = LocalStatus(entry->url); st.ok()) {
          entry->size = st->size;
        }
      }
      progress->AddTotalBytes(entry->size);
      progress->CountObject();
      pool.Submit([&env, &collector, &dst, download, batch, e = std::move(*entry)] {
        TransferOutcome out =
            download ? DownloadEntry(env, e, dst, batch) : UploadEntry(env, e, dst, batch);
        if (!out.error.ok()) collector.Report(std::move(out));
      });
    }
    if (plan.entries->streamed() && ctx.cancelled()) expansion_cut_short = true;
    pool.Wait();
  }  // every worker has ended
  plan.entries.reset();

  std::vector<Error> errors = collector.Close();
  output.Close();
  progress->Finish();

  if (expansion_cut_short) source_errors.push_back(ctx.Err());
  errors.insert(errors.end(), source_errors.begin(), source_errors.end());
  if (errors.empty()) return Error();
  return Error::New(ResultText(errors));
}

}  // namespace corvane::transfer
