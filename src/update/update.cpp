// Thread-safety: see update.h.
#include "update/update.h"

#include "base/go_quote.h"
#include "update/release_paths.h"
#include "update/replace.h"
#include "update/signature.h"
#include "update/version_text.h"

namespace corvane::update {

namespace {

// A signature is about 90 bytes of Base64; anything much larger is not one.
constexpr size_t kMaxSignatureText = 4096;
// A version text is a short line; anything much longer is no answer.
constexpr size_t kMaxVersionText = 4096;
// The executable is held in memory until it is verified; a release is a few
// megabytes, so a reply beyond this is refused rather than held.
constexpr size_t kMaxImage = size_t{512} << 20;

std::string UserAgent(const std::string& running_version) {
  return "corvane-cli/" + running_version;
}

}  // namespace

Result<VersionCheck> Update::checkVersion(const Context& ctx,
                                          const std::string& running_version) const {
  std::string url = ReleaseBase(release_root) + ChannelPath(channel, running_version);
  std::string body;
  bool too_long = false;
  Result<GetReply> reply =
      Get(ctx, *deps.http, url, UserAgent(running_version),
          [&](const net::Response&, std::string_view chunk) {
            if (chunk.size() > kMaxVersionText - body.size()) {
              too_long = true;
              return Error::New("version text longer than " + std::to_string(kMaxVersionText) +
                                " bytes");
            }
            body.append(chunk);
            return Error();
          });
  if (too_long) {
    // No version text is this long: an unusable answer, like a reply other
    // than 200.
    if (debug) return reply.error();
    return VersionCheck{false, std::string(kMissing)};
  }
  if (!reply.ok()) return reply.error();
  // A body cut short is taken as far as it arrived.
  const net::Response& head = reply->head;
  if (head.status == 200) {
    VersionCheck result;
    result.version = std::string(TrimSpace(body));
    // A version text is printed and goes into the release path; one with
    // control characters is no usable answer, like a reply other than 200.
    if (HasControlCharacters(result.version)) {
      if (debug) return Error::New("invalid version text - " + GoQuote(result.version));
      return VersionCheck{false, std::string(kMissing)};
    }
    result.up_to_date = result.version == running_version;
    return result;
  }
  if (debug) {
    return Error::New("invalid status - " + std::to_string(head.status) + " " + StatusText(head) +
                      " " + ByteList(body));
  }
  return VersionCheck{false, std::string(kMissing)};
}

Error Update::Run(const Context& ctx, const std::string& running_version) const {
  Result<VersionCheck> check_result = checkVersion(ctx, running_version);
  if (!check_result.ok()) return check_result.error();
  if (check_result->version == kMissing) {
    deps.print("can't check version\n");
    return Error();
  }
  if (check_result->up_to_date) {
    deps.print("Already uptodate.\n");
    return Error();
  }
  deps.print("New version found: " + check_result->version + "\n");
  if (check) return Error();
  return install(ctx, check_result->version, UserAgent(running_version));
}

Error Update::install(const Context& ctx, const std::string& version,
                      const std::string& user_agent) const {
  const std::string url =
      ExecutableUrl(ReleaseBase(release_root), version, deps.os, deps.arch, deps.exe_suffix);
  deps.print("Downloading...\n");

  // The whole image is held in memory before anything is written, so the
  // swap begins only once the download is complete and verified.
  std::string image;
  std::string other_body;
  std::function<void(int64_t)> advance_bar;
  Result<GetReply> reply =
      Get(ctx, *deps.http, url, user_agent, [&](const net::Response& head, std::string_view chunk) {
        if (head.status != 200) {
          // Shown in the debug error only; Get hands on its start alone.
          other_body.append(chunk);
          return Error();
        }
        if (!advance_bar) advance_bar = deps.start_byte_bar(AnnouncedLength(head));
        if (chunk.size() > kMaxImage - image.size()) {
          return Error::New("the release server sent more than " +
                            std::to_string(kMaxImage >> 20) + " MiB");
        }
        image.append(chunk);
        advance_bar(static_cast<int64_t>(chunk.size()));
        return Error();
      });
  if (!reply.ok()) return reply.error();
  const net::Response& head = reply->head;

  if (head.status != 200) {
    if (debug) {
      return Error::New("Invalid status - " + std::to_string(head.status) + " " + StatusText(head) +
                        " " + other_body);
    }
    deps.print("Can't download...\n");
    return Error();
  }
  if (!advance_bar) advance_bar = deps.start_byte_bar(AnnouncedLength(head));
  if (reply->read_error) return net::UrlError("GET", url, reply->read_error);

  // An empty file in the program's place would destroy it.
  if (image.empty()) return Error::New("the release server sent an empty executable");
  if (Error err = verify(ctx, url, version, image, user_agent)) return err;

  Result<std::string> exe = deps.executable_path();
  if (!exe.ok()) return exe.error();
  const std::string target = CleanPath(*exe);

  // Last point at which an interrupt still stops the update: from here on the
  // program's file is being replaced, and stopping half way would leave it
  // missing.
  if (ctx.cancelled()) return ContextCanceled();
  if (Error err = ReplaceExecutable(target, image, *deps.files)) return err;

  deps.print("Updated successfully.\n");
  return Error();
}

Error Update::verify(const Context& ctx, const std::string& exe_url, const std::string& version,
                     std::string_view image, const std::string& user_agent) const {
  const std::string sig_url = SignatureUrl(exe_url);
  std::string sig_text;
  Result<GetReply> reply =
      Get(ctx, *deps.http, sig_url, user_agent, [&](const net::Response&, std::string_view chunk) {
        sig_text.append(chunk);
        if (sig_text.size() > kMaxSignatureText) {
          return Error::New("release signature is unreadable: longer than " +
                            std::to_string(kMaxSignatureText) + " bytes");
        }
        return Error();
      });
  if (!reply.ok()) return reply.error();
  if (reply->head.status != 200) {
    return Error::New("no release signature at \"" + sig_url + "\": " + StatusText(reply->head));
  }
  if (reply->read_error) return net::UrlError("GET", sig_url, reply->read_error);
  // The signature covers the version asked for and this platform, so an
  // image signed for another version or platform is refused.
  return VerifyRelease(image, ReleaseClaim{version, deps.os + "_" + deps.arch}, sig_text,
                       release_pubkey);
}

}  // namespace corvane::update
