// tests/fixtures/hop_server.py for the lifetime of a test: plain HTTP and
// HTTPS on 127.0.0.1 from one table of scripted replies, every request
// logged. On Linux the test starts it as a child process; a Windows program
// under Wine cannot, so ctest starts it around the test and hands over its
// addresses in the environment.
#pragma once

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "host_files.h"
#include "net/client.h"
#include "platform/env.h"

namespace corvane::net::testing {

class HopServer {
 public:
#ifndef _WIN32
  // Started here as a child process.
  HopServer() {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      std::string script = CORVANE_SOURCE_DIR "/tests/fixtures/hop_server.py";
      execl("/usr/bin/python3", "python3", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    out_ = fdopen(out[0], "r");
    char line[512];
    int port = 0;
    if (out_ && std::fgets(line, sizeof line, out_) && std::sscanf(line, "HTTP %d", &port) == 1) {
      http_ = "http://127.0.0.1:" + std::to_string(port);
    }
    if (out_ && std::fgets(line, sizeof line, out_) && std::sscanf(line, "HTTPS %d", &port) == 1) {
      https_ = "https://127.0.0.1:" + std::to_string(port);
      http_port_ = http_.substr(http_.rfind(':') + 1);
    }
    if (out_ && std::fgets(line, sizeof line, out_) && std::string(line).rfind("CA ", 0) == 0) {
      ca_ = std::string(line + 3);
      while (!ca_.empty() && ca_.back() == '\n') ca_.pop_back();
    }
  }
  ~HopServer() {
    if (stdin_ >= 0) close(stdin_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (out_) std::fclose(out_);
  }
#else
  // A Windows program cannot start the host's Python: ctest runs this one
  // under `hop_server.py --https-host localhost --run`, which serves for its
  // whole run and names the server in the environment. HTTPS goes to
  // localhost: Wine's TLS matches no certificate to an IP address.
  HopServer() {
    http_ = platform::GetenvOr("CORVANE_HOP_HTTP");
    https_ = platform::GetenvOr("CORVANE_HOP_HTTPS");
    http_port_ = http_.substr(http_.rfind(':') + 1);
    const std::string pem = platform::GetenvOr("CORVANE_HOP_CA_PEM");
    if (pem.empty() || scratch_.path().empty()) return;
    ca_ = scratch_ / "ca.pem";
    corvane::testing::WriteWholeFile(ca_, pem);
    ClearLog();
  }
#endif

  bool up() const { return !http_.empty() && !https_.empty() && !ca_.empty(); }
  const std::string& http() const { return http_; }
  const std::string& https() const { return https_; }
  const std::string& http_port() const { return http_port_; }
  const std::string& ca() const { return ca_; }

  void Routes(const nlohmann::json& routes) { Admin("PUT", "/__admin/routes", routes.dump()); }
  nlohmann::json Log() { return nlohmann::json::parse(Admin("GET", "/__admin/log")); }
  void ClearLog() { Admin("DELETE", "/__admin/log"); }
  void Release() { Admin("POST", "/__admin/release"); }

 private:
  std::string Admin(const std::string& method, const std::string& path,
                    const std::string& body = "") {
    Request req;
    req.method = method;
    req.url = http_ + path;
    req.proxy_from_env = false;
    req.body = body;
    req.has_body = method == "PUT";
    Response resp;
    std::string out;
    Collect(DefaultClient(), Context(), req, &resp, &out, 1 << 20);
    return out;
  }

#ifndef _WIN32
  pid_t pid_ = -1;
  int stdin_ = -1;
  FILE* out_ = nullptr;
#else
  corvane::testing::ScratchDir scratch_{"hop_ca"};
#endif
  std::string http_, https_, http_port_, ca_;
};

}  // namespace corvane::net::testing
