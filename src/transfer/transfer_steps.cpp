// Thread-safety: see transfer_steps.h.
#include "transfer/transfer_steps.h"

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/go_quote.h"
#include "platform/fs.h"
#include "s3/download.h"
#include "s3/upload.h"
#include "transfer/content_type.h"
#include "transfer/copy_error_line.h"
#include "transfer/copy_read_counter.h"
#include "transfer/local_fs.h"

namespace corvane::transfer {

namespace {

TransferOutcome Failed(Error err, std::string command) {
  return TransferOutcome{std::move(err), std::move(command)};
}

// How the file changed since it was opened ("" when it did not): its
// size, its modification time, or its change time, which no program can
// set back (a same-size rewrite that restores the modification time still
// moves it).
std::string HowItChanged(const platform::FileStat& opened, const platform::FileStat& now) {
  if (now.size != opened.size) {
    return "it held " + std::to_string(opened.size) + " bytes when it was opened and " +
           std::to_string(now.size) + " bytes after its last byte was read";
  }
  if (now.mod_time != opened.mod_time) return "its modification time moved";
  if (now.change_time != opened.change_time) return "its change time moved";
  return "";
}

// A warning line in the form of a copy error line.
std::string WarningLine(std::string_view command, std::string_view message) {
  return "WARNING " + GoQuote(command) + ": " + FlattenMessage(message);
}

// The last element of a key: everything after its last "/".
std::string KeyBase(const std::string& key) {
  size_t slash = key.rfind('/');
  return slash == std::string::npos ? key : key.substr(slash + 1);
}

}  // namespace

TransferOutcome UploadEntry(const TransferEnv& env, const ObjectEntry& entry,
                            const ObjectUrl& dest, bool batch) {
  const std::string name = batch ? RelativeName(entry.url) : Base(entry.url);
  Result<ObjectUrl> target = Join(dest, name);
  if (!target.ok()) return Failed(target.error(), "");
  const std::string command = ObjectCommand(ToString(entry.url), ToString(*target));

  Result<platform::File> opened = OpenLocalFile(entry.url.path);
  if (!opened.ok()) return Failed(opened.error(), command);
  platform::File file = std::move(opened).value();
  // The file as it was opened: the object must be this version of it.
  Result<platform::FileStat> as_opened = file.Stat();
  if (!as_opened.ok()) return Failed(as_opened.error(), command);

  auto client = env.open_client(target->bucket);
  if (!client.ok()) return Failed(client.error(), command);

  // The sniffing read goes straight to the file: it moves nothing, so it
  // is not counted.
  const std::string content_type =
      ChooseContentType(entry.url.path, [&file](size_t n) -> Result<std::string> {
        std::string head(n, '\0');
        Result<size_t> got = file.ReadAt(0, head.data(), n);
        if (!got.ok()) return got.error();
        head.resize(*got);
        return head;
      });

  UploadReadCounter counter;
  Progress* progress = env.progress;
  s3::UploadSource source;
  source.size = [&file]() -> Result<int64_t> { return file.Seek(0, platform::File::Whence::kEnd); };
  source.read_at = [&file, &counter, progress](int64_t offset, char* buf,
                                              size_t n) -> Result<size_t> {
    Result<size_t> got = file.ReadAt(offset, buf, n);
    if (got.ok()) {
      int64_t moved = counter.Count(offset, static_cast<int64_t>(*got));
      if (moved > 0) progress->AddTransferredBytes(moved);
    }
    return got;
  };
  const platform::FileStat opened_state = *as_opened;
  source.unchanged = [&file, opened_state]() -> Error {
    Result<platform::FileStat> now = file.Stat();
    if (!now.ok()) return now.error();
    const std::string how = HowItChanged(opened_state, *now);
    if (how.empty()) return Error();
    return Error::New("the file changed while it was uploaded: " + how);
  };
  s3::NoticeFn notice;
  if (env.write_line) {
    notice = [&env, &command](const std::string& message) {
      env.write_line(WarningLine(command, message));
    };
  }
  if (Error err = s3::Upload(env.ctx, **client, target->path, source, env.settings, content_type,
                             nullptr, notice)) {
    return Failed(err, command);
  }
  // The final status belongs to the per-object report; a file that vanished
  // meanwhile still fails the object.
  if (Result<ObjectEntry> st = LocalStatus(entry.url); !st.ok()) return Failed(st.error(), command);
  if (Error err = file.Close()) return Failed(err, command);
  env.progress->CountFinishedObject();
  return {};
}

// Objects above this size get their room reserved before the download.
constexpr int64_t kReserveFrom = 1 << 20;

// Cuts the downloaded file to the object's verified size and checks it:
// nothing written by a broken attempt past the object's end, and nothing
// missing, may reach the final name.
Error CutToSize(const platform::File& file, int64_t size) {
  if (size < 0) return Error::New("the download did not verify the object's size");
  Result<platform::FileStat> st = file.Stat();
  if (!st.ok()) return st.error();
  // Cut only a file of another size: ext4 and others do a truncation's
  // whole work even to the size the file has, which costs a small object
  // as much as writing its bytes.
  if (st->size != size) {
    if (Error err = file.Truncate(size)) return err;
    st = file.Stat();
    if (!st.ok()) return st.error();
  }
  if (st->size != size) {
    return Error::New("the downloaded file holds " + std::to_string(st->size) +
                      " bytes, not the object's " + std::to_string(size));
  }
  return Error();
}

TransferOutcome DownloadEntry(const TransferEnv& env, const ObjectEntry& entry,
                              const ObjectUrl& dest, bool batch) {
  // Preparing the local target: failures here name the copy's command.
  const std::string name = batch ? RelativeName(entry.url) : KeyBase(entry.url.path);
  if (batch) {
    Error err = env.directories ? env.directories->Make(dest.path) : MakeDirectories(dest.path);
    if (err) return Failed(err, "");
  } else if (Result<ObjectEntry> st = LocalStatus(dest);
             !st.ok() && !st.error().Is(ErrObjectNotFound())) {
    return Failed(st.error(), "");
  }
  Result<ObjectUrl> target = Join(dest, name);
  if (!target.ok()) return Failed(target.error(), "");
  const std::string command = ObjectCommand(ToString(entry.url), ToString(*target));
  Result<std::vector<std::string>> below = ElementsBelow(target->path, dest.path);
  if (!below.ok()) return Failed(below.error(), command);
  const std::string file_name = below->back();
  below->pop_back();
  // The target's directory, reached from the destination without following
  // a link that took the place of a directory during the run; for a batch
  // copy its missing directories are made on the way.
  MadeDirectories own;
  MadeDirectories* directories = env.directories ? env.directories : &own;
  Result<std::shared_ptr<const platform::Dir>> parent =
      directories->Reach(dest.path, *below, batch);
  if (!parent.ok()) return Failed(parent.error(), batch ? "" : command);

  auto client = env.open_client(entry.url.bucket);
  if (!client.ok()) return Failed(client.error(), command);

  auto create = [&] { return CreateDownloadFileIn(*parent, file_name, target->path); };
  Result<DownloadFile> created = env.temp_files ? env.temp_files->Create(create) : create();
  if (!created.ok()) return Failed(created.error(), command);
  DownloadFile file = std::move(created).value();
  const std::string temp_path = file.path();
  auto forget = [&] {
    if (env.temp_files) env.temp_files->Forget(temp_path);
  };

  Progress* progress = env.progress;
  const platform::File& out = file.file;
  Reservation room(env.reservations);
  s3::DownloadTarget sink;
  sink.write_at = [&out](int64_t offset, std::string_view data) -> Error {
    return out.WriteAt(offset, data);
  };
  // Room for the object up front, as the head of its first reply states the
  // size: the file system then allocates once instead of page by page as
  // the ranges arrive. A small object arrives in one or two writes, where
  // the extra call would only cost. The listed size is not used: a listing
  // proves nothing about the object a GET returns.
  sink.on_size = [&out, &room](int64_t size) {
    if (size > kReserveFrom) room.Claim(out, size);
  };
  // Bytes fetched again after a broken attempt are not told twice.
  std::atomic<int64_t> told{0};
  s3::ProgressFn moved = [progress, &room, &told](int64_t bytes) {
    told.fetch_add(bytes);
    progress->AddTransferredBytes(bytes);
    room.Written(bytes);
  };
  // The object changed while it was downloaded and is fetched again: no
  // byte of the old version may stay, in the file or on the display.
  sink.restart = [&out, &room, &told, progress]() -> Error {
    room.Release();
    progress->AddTransferredBytes(-told.exchange(0));
    return out.Truncate(0);
  };
  // The listed size only sizes the transport's buffers, and only when it is
  // a size at all.
  const int64_t hint = entry.size >= 0 && entry.size <= s3::kMaxObjectSize ? entry.size : -1;
  s3::DownloadResult got =
      s3::Download(env.ctx, **client, entry.url.path, env.settings, sink, moved, hint);
  room.Release();
  if (!got.error) got.error = CutToSize(out, got.size);
  if (got.error) {
    // A file that cannot be deleted is not the object's failure; the
    // download's own error is what the user needs to see.
    DiscardDownloadFile(std::move(file));
    forget();
    return Failed(got.error, command);
  }
  // A failed rename deletes the temporary file as well: nothing of a failed
  // object stays behind.
  Error finished = FinishDownloadFile(std::move(file), env.placed);
  forget();
  if (finished) return Failed(finished, command);
  env.progress->CountFinishedObject();
  return {};
}

}  // namespace corvane::transfer
