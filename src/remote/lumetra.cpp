/*
 * Asks the service to sync an uploaded object and polls until it reports an end state, moving a
 * progress bar meanwhile. One request body serves all the polls; once a reply supplies a sync id,
 * the body carries it so that later posts refer to the same sync. Posting, waiting and drawing go
 * through SyncEnv, so the loop runs unchanged with substitutes for them.
 */
#include "remote/lumetra.h"

#include <memory>
#include <vector>

#include "base/slash_path.h"
#include "console/logger.h"
#include "console/progress_bar.h"

namespace corvane::remote {

namespace {

constexpr auto kPollEvery = std::chrono::seconds(2);
constexpr int64_t kPendingValue = 5;
constexpr int64_t kCreepBase = 25;
constexpr int64_t kCreepStep = 5;
constexpr int64_t kCreepMax = 95;

// Logs from its destructor, so every way out of the polling loop, errors included, ends with the
// same line. A null logger is allowed.
class LogDone {
 public:
  explicit LogDone(Logger* logger) : logger_(logger) {}
  ~LogDone() {
    if (logger_ != nullptr) logger_->Log("Done...");
  }

 private:
  Logger* logger_;
};

SyncEnv DefaultSyncEnv(const Remote& remote) {
  SyncEnv env;
  // Captures remote by reference: the SyncEnv must not outlive it.
  env.post = [&remote](const Context& ctx, const std::string& url, const nlohmann::json& body,
                       UploadSyncResponse* reply) {
    ReplyTarget target;
    target.record = reply;
    return DoHttp(ctx, remote, url, &body, target);
  };
  env.wait = [](const Context& ctx) { ctx.SleepFor(kPollEvery); };
  env.show_bar = [] {
    std::shared_ptr<ProgressBar> bar = ProgressBar::NewCountBar(100);
    // The setter shares ownership of the bar, which lives as long as some copy of the setter does.
    // The result of Set is discarded, so drawing cannot fail a sync.
    return std::function<void(int64_t)>([bar](int64_t v) { (void)bar->Set(v); });
  };
  return env;
}

}  // namespace

Error UploadSyncResponse::ReadJson(const Json& doc) {
  return ReadObject(doc, "UploadSyncResponse",
                    {TextField("sync_status", &SyncStatus), IntField("sync_progress", &SyncProgress),
                     TextField("sync_id", &SyncId)});
}

nlohmann::json UploadSyncResponse::TracedJson() const {
  nlohmann::json out = nlohmann::json::object();
  if (!SyncStatus.empty()) out["sync_status"] = SyncStatus;
  if (SyncProgress != 0) out["sync_progress"] = SyncProgress;
  if (!SyncId.empty()) out["sync_id"] = SyncId;
  return out;
}

std::string SyncTarget(std::string_view target_dir, std::string_view key) {
  return SlashJoin(target_dir, SlashBase(key));
}

nlohmann::json SyncRequestBody(const TokenInfo& token, std::string_view key) {
  nlohmann::json body = nlohmann::json::object();
  body["from"] = std::string(key);
  body["to"] = SyncTarget(token.TargetDir, key);
  // Copied last, so a Scope entry named "from" or "to" replaces the value set above.
  for (const auto& [k, v] : token.Scope) body[k] = v;
  return body;
}

Error LumetraSyncUpload(const Context& ctx, Remote& remote, std::string_view key) {
  return LumetraSyncUploadWith(ctx, remote, key, DefaultSyncEnv(remote));
}

Error LumetraSyncUploadWith(const Context& ctx, Remote& remote, std::string_view key,
                            const SyncEnv& env) {
  const TokenInfo& token = remote.GetToken();
  // No address means no sync is wanted: success, before anything is logged or drawn.
  if (token.UploadSyncUrl.empty()) return Error();
  const std::string url = remote.GetUrl(token.UploadSyncUrl);
  nlohmann::json body = SyncRequestBody(token, key);

  if (remote.logger() != nullptr) remote.logger()->Log("Syncing...");
  std::function<void(int64_t)> set_bar = env.show_bar();
  LogDone done(remote.logger());
  int64_t creeping = 0;

  for (;;) {
    // A fresh record each turn, since ReadObject leaves absent fields alone and old values would
    // otherwise linger.
    UploadSyncResponse reply;
    if (Error err = env.post(ctx, url, body, &reply)) return err;

    auto id = body.find("sync_id");
    // The first non-empty id is kept, including one that came from Scope. While it is empty, each
    // reply gets another chance to supply it.
    if (id == body.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) {
      body["sync_id"] = reply.SyncId;
    }

    const std::string& status = reply.SyncStatus;
    if (status == "Completed") {
      set_bar(100);
      return Error();
    }
    if (status == "Failed") return Error();
    if (status == "Pending") {
      set_bar(kPendingValue);
    } else if (status == "Running") {
      if (reply.SyncProgress > 0) {
        set_bar(reply.SyncProgress);
      } else {
        // Without a reported figure the bar creeps: 25 + 5 * 1 = 30 first, then 35, reaching 95 on
        // the 14th such reply and staying there.
        set_bar(std::min(kCreepBase + kCreepStep * (creeping + 1), kCreepMax));
        ++creeping;
      }
    }
    // Any other status leaves the bar alone and polls again. wait returns nothing, so a cancelled
    // context ends the loop through an error from the next post.
    env.wait(ctx);
  }
}

}  // namespace corvane::remote
