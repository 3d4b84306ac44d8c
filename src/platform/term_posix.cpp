// POSIX terminal input: termios for the mode, poll() so that waits can watch
// the run context and time out for the prompt's cursor blink.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/term.h"

namespace corvane::platform {

namespace {

Error OsError(const char* what) {
  return Error::New(std::string(what) + ": " + std::strerror(errno));
}

const Error& NotConsole() {
  static const Error err = Error::New("standard input is not a terminal");
  return err;
}

// Waits for input on stdin; 1 when readable, 0 on time-out, -1 on error.
int WaitReadable(std::chrono::milliseconds timeout) {
  struct pollfd p {};
  p.fd = STDIN_FILENO;
  p.events = POLLIN;
  for (;;) {
    // A signal restarts the wait with the full timeout, so interruptions can lengthen it. A
    // hang-up or error on the descriptor also makes poll return 1, and the read that follows then
    // reports it.
    int n = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : (n == 0 ? 0 : 1);
  }
}

// Restores a saved terminal mode when it goes out of scope.
class ModeGuard {
 public:
  explicit ModeGuard(const termios& saved) : saved_(saved) {}
  ~ModeGuard() { ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_); }

 private:
  termios saved_;
};

}  // namespace

bool StdinIsConsole() { return ::isatty(STDIN_FILENO) == 1; }

struct RawConsole::Saved {
  termios mode;
};

RawConsole::RawConsole(std::unique_ptr<Saved> saved) : saved_(std::move(saved)) {}

RawConsole::~RawConsole() { ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_->mode); }

Result<std::unique_ptr<RawConsole>> RawConsole::Open() {
  if (!StdinIsConsole()) return NotConsole();
  auto saved = std::make_unique<Saved>();
  if (::tcgetattr(STDIN_FILENO, &saved->mode) != 0) return OsError("tcgetattr");
  termios raw = saved->mode;
  // With ICRNL off, Enter arrives as "\r"; with IXON off, Ctrl+S and Ctrl+Q arrive as bytes
  // instead of pausing output.
  raw.c_iflag &= static_cast<tcflag_t>(~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON));
  raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ECHONL | ICANON | ISIG | IEXTEN));
  raw.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB));
  raw.c_cflag |= CS8;
  // read returns as soon as one byte is there; the time limit comes from the poll in WaitReadable,
  // not from the terminal.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return OsError("tcsetattr");
  return std::unique_ptr<RawConsole>(new RawConsole(std::move(saved)));
}

Result<std::string> RawConsole::Read(std::chrono::milliseconds timeout) {
  int ready = WaitReadable(timeout);
  if (ready < 0) return OsError("poll");
  // An empty string means time-out only, since end of input is returned as an error below.
  if (ready == 0) return std::string();
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return OsError("read");
    if (n == 0) return Error::New("EOF");
    return std::string(buf, static_cast<size_t>(n));
  }
}

Result<std::string> ReadSecretLine(const Context& ctx) {
  if (!StdinIsConsole()) return NotConsole();
  termios saved {};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) return OsError("tcgetattr");
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  // ICANON leaves Backspace to the terminal, which hands over the line once it is finished; ISIG
  // keeps Ctrl+C a signal.
  quiet.c_lflag |= ICANON | ISIG;
  quiet.c_iflag |= ICRNL;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) != 0) return OsError("tcsetattr");
  // Built only after the mode has changed, so each return below puts the saved mode back.
  ModeGuard restore(saved);

  std::string line;
  for (;;) {
    if (ctx.cancelled()) return ctx.Err();
    // Waiting in slices of 200 ms lets the loop check ctx between them, even when nobody types.
    int ready = WaitReadable(std::chrono::milliseconds(200));
    if (ready < 0) return OsError("poll");
    if (ready == 0) continue;
    char c = 0;
    // One byte at a time, so that input after the newline stays unread for whoever reads next.
    ssize_t n = ::read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return OsError("read");
    if (n == 0) {
      // End of input with nothing typed is an error, but after "abc" it ends the line and gives
      // "abc".
      if (line.empty()) return Error::New("EOF");
      break;
    }
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace corvane::platform
