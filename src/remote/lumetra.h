// The post-upload sync for `lumetra` tokens: after a successful upload the
// control service is asked to sync the uploaded item into the token's
// target directory, and the same request is repeated every 2 seconds until
// the job reports "Completed" or "Failed", moving a count bar (0-100) on
// stderr as the replies come in.
//
// Thread-safety: runs on the command's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/error.h"
#include "remote/http.h"
#include "remote/remote.h"

namespace corvane::remote {

/// The sync endpoint's reply; empty fields are left out when written out.
struct UploadSyncResponse : JsonRecord {
  std::string SyncStatus;    // "Pending", "Running", "Completed", "Failed"
  int64_t SyncProgress = 0;  // percent; 0 means unknown
  std::string SyncId;

  Error ReadJson(const Json& doc) override;
  nlohmann::json TracedJson() const override;
};

/// What the sync loop needs from the outside world; tests replace it.
struct SyncEnv {
  /// Sends one sync request (default: DoHttp).
  std::function<Error(const Context&, const std::string& url, const nlohmann::json& body,
                      UploadSyncResponse* reply)>
      post;
  /// Waits between polls (default: 2 seconds, ended early by cancellation,
  /// after which the next request fails with the context's error).
  std::function<void(const Context&)> wait;
  /// Shows the count bar (maximum 100, drawn at once) and gives its setter
  /// (default: the terminal count bar).
  std::function<std::function<void(int64_t)>()> show_bar;
};

/// The sync request's `to`: `target_dir` joined with the last element of
/// `key` (trailing "/" ignored) by slash-path rules, cleaned.
std::string SyncTarget(std::string_view target_dir, std::string_view key);

/// The first sync request body: `from` (the key), `to`, then every `scope`
/// entry over them.
nlohmann::json SyncRequestBody(const TokenInfo& token, std::string_view key);

/// Syncs the uploaded item `key` (its path in the bucket, no leading "/").
/// Does nothing at all when the token has no `upload_sync_url`. Otherwise
/// logs "Syncing...", shows the bar, polls until "Completed" (bar 100) or
/// "Failed" (success either way) or a request error (returned unchanged,
/// including the context's error after an interrupt), and logs "Done..."
/// last on every way out.
Error LumetraSyncUpload(const Context& ctx, Remote& remote, std::string_view key);

/// LumetraSyncUpload with its outside world given.
Error LumetraSyncUploadWith(const Context& ctx, Remote& remote, std::string_view key,
                            const SyncEnv& env);

}  // namespace corvane::remote
