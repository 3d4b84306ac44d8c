// Starts the S3 stand-in server (tests/fixtures/s3_server.py) as a child
// process for the lifetime of a test, and talks to its admin interface.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "net/client.h"
#include "s3/sigv4.h"

namespace corvane::s3::testing {

// Forks a Python server with its stdin and stdout on pipes, reads the port it prints, and then
// drives it over HTTP. The constructor blocks until the first line or end of output arrives, so a
// test should check endpoint() before anything else. The other methods all go through Admin.
// Destroying the object closes the server's input and waits for it to exit.
class S3ServerProcess {
 public:
  S3ServerProcess(const std::string& access_key, const std::string& secret_key,
                  const std::string& bucket) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      // The child must drop its copy of the write end, or its own input would never reach end of
      // file.
      close(in[1]);
      close(out[0]);
      std::string script = CORVANE_SOURCE_DIR "/tests/fixtures/s3_server.py";
      execl("/usr/bin/python3", "python3", script.c_str(), "--access-key", access_key.c_str(),
            "--secret-key", secret_key.c_str(), "--bucket", bucket.c_str(), "--min-part-size",
            "1", static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit skips the exit handlers and stdio buffers copied from
      // the parent.
      _exit(127);
    }
    close(in[0]);
    // With this copy open, the read below would hang if the child died without printing.
    close(out[1]);
    stdin_ = in[1];
    FILE* f = fdopen(out[0], "r");
    char line[128] = {0};
    if (f && std::fgets(line, sizeof line, f)) {
      int port = 0;
      if (std::sscanf(line, "PORT %d", &port) == 1) endpoint_ = "http://127.0.0.1:" + std::to_string(port);
    }
    out_ = f;
  }

  ~S3ServerProcess() {
    if (stdin_ >= 0) close(stdin_);  // end of input stops the server
    if (pid_ > 0) {
      int status = 0;
      // Has to follow the close above, since the server runs until its input ends.
      waitpid(pid_, &status, 0);
    }
    if (out_) std::fclose(out_);
  }

  /// "http://127.0.0.1:PORT", or "" when the server did not start.
  const std::string& endpoint() const { return endpoint_; }

  /// One admin request; returns the reply body ("" on failure).
  std::string Admin(const std::string& method, const std::string& path,
                    const std::string& body = "") {
    net::Request req;
    req.method = method;
    req.url = endpoint_ + path;
    // Keeps a proxy set in the environment from catching requests to the loopback address.
    req.proxy_from_env = false;
    if (method == "POST" || method == "PUT") {
      req.body = body;
      req.has_body = true;
    }
    net::Response resp;
    std::string out;
    net::DefaultClient().Do(Context(), req, &resp, [&](const net::Response&, std::string_view chunk) {
      out.append(chunk);
      return Error();
    });
    return out;
  }

  void PutObject(const std::string& bucket, const std::string& key, const std::string& data,
                 const std::string& query = "") {
    // Only the key is encoded here; `query` is appended as given, without its "?".
    Admin("PUT", "/__admin/object/" + bucket + "/" + UriEncode(key, true) + (query.empty() ? "" : "?" + query), data);
  }
  std::string GetObject(const std::string& bucket, const std::string& key) {
    return Admin("GET", "/__admin/object/" + bucket + "/" + UriEncode(key, true));
  }
  void AddFault(const nlohmann::json& fault) { Admin("POST", "/__admin/fault", fault.dump()); }
  void Configure(const nlohmann::json& settings) {
    Admin("POST", "/__admin/config", settings.dump());
  }
  void Reset() { Admin("POST", "/__admin/reset"); }
  // An empty reply makes parse throw, so a failed request does not pass for an empty list.
  nlohmann::json Requests() { return nlohmann::json::parse(Admin("GET", "/__admin/requests")); }
  nlohmann::json Uploads(const std::string& bucket) {
    return nlohmann::json::parse(Admin("GET", "/__admin/uploads/" + bucket));
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* out_ = nullptr;
  std::string endpoint_;
};

}  // namespace corvane::s3::testing
