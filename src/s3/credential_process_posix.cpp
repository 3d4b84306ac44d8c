/*
 * Runs a command through popen, gathers its output in blocks, and returns it only after a normal
 * exit with status zero.
 */
#include <sys/wait.h>

#include <cstdio>

#include "s3/credential_process.h"

namespace corvane::s3 {

Result<std::string> RunCredentialProcess(const std::string& command) {
  FILE* p = popen(command.c_str(), "r");
  if (!p) return Error::New("error in credential_process: unable to start the command");
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) {
    out.append(buf, n);
    // A credentials document is small; refuse a process that floods us.
    if (out.size() > (1 << 20)) break;
  }
  // Also reaps the child, so the read loop must break, not return. WIFEXITED is false for a child
  // killed by a signal.
  int status = pclose(p);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return Error::New("error in credential_process: the command exited with a failure");
  }
  return out;
}

}  // namespace corvane::s3
