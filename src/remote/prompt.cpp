/*
 * Reads the token without showing it, through a redrawn one-line field on stderr or, on a dumb
 * terminal, a plain line read without echo. PromptToken picks the way and, for the field, gives
 * RunMaskedInput its keys and screen. That loop passes the bytes it reads to MaskedInput, which
 * holds the typed text, and redraws the whole line until a read ends the prompt. The text stays as
 * raw UTF-8 bytes and is decoded just to count the stars.
 */
#include "remote/prompt.h"

#include <memory>

#include "platform/env.h"
#include "platform/term.h"

namespace corvane::remote {

namespace {

constexpr auto kBlink = std::chrono::milliseconds(530);
constexpr std::string_view kTitle = "Enter Token: ";
constexpr int kTitleCells = 13;
constexpr std::string_view kBar = "\u2503";  // heavy vertical bar
constexpr int kBarCells = 2;                 // the bar and a space

// Decodes one UTF-8 code point at `i`; malformed bytes count as one each.
char32_t NextCodePoint(std::string_view s, size_t* i) {
  unsigned char c = static_cast<unsigned char>(s[*i]);
  int len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  // A stray byte, or a sequence cut off by the end of the text, moves `i` by one, so a loop over
  // the text still ends.
  if (len == 0 || *i + static_cast<size_t>(len) > s.size()) {
    ++*i;
    return 0xFFFD;
  }
  // For E4 B8 AD the lead byte leaves 0x4; the next two bytes make it 0x138, then 0x4E2D.
  char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[*i + static_cast<size_t>(k)]);
    if ((cc & 0xC0) != 0x80) {
      ++*i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  *i += static_cast<size_t>(len);
  return cp;
}

// The replacement 0xFFFD falls through to 1, so each malformed byte draws one star.
int CodePointCells(char32_t cp) {
  if ((cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1AB0 && cp <= 0x1AFF) ||
      (cp >= 0x1DC0 && cp <= 0x1DFF) || (cp >= 0x200B && cp <= 0x200F) ||
      (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xFE00 && cp <= 0xFE0F) ||
      (cp >= 0xFE20 && cp <= 0xFE2F) || (cp >= 0xE0100 && cp <= 0xE01EF)) {
    return 0;
  }
  if ((cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0x303E) ||
      (cp >= 0x3041 && cp <= 0x33FF) || (cp >= 0x3400 && cp <= 0x4DBF) ||
      (cp >= 0x4E00 && cp <= 0x9FFF) || (cp >= 0xA000 && cp <= 0xA4CF) ||
      (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
      (cp >= 0xFE30 && cp <= 0xFE4F) || (cp >= 0xFF00 && cp <= 0xFF60) ||
      (cp >= 0xFFE0 && cp <= 0xFFE6) || (cp >= 0x1F300 && cp <= 0x1F64F) ||
      (cp >= 0x1F900 && cp <= 0x1F9FF) || (cp >= 0x20000 && cp <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

// Removes the last code point of `s`.
void PopCodePoint(std::string* s) {
  if (s->empty()) return;
  // Walks back over continuation bytes to the lead byte: for C3 A9 it starts at A9, stops at C3
  // and erases both. At most 4 bytes go, however many stray continuation bytes precede.
  size_t i = s->size() - 1;
  while (i > 0 && (static_cast<unsigned char>((*s)[i]) & 0xC0) == 0x80 && s->size() - i < 4) --i;
  s->erase(i);
}

class MaskedInput {
 public:
  MaskedInput(const PromptScreen& screen) : screen_(screen) {}

  void Draw() {
    std::string line = "\r\x1b[2K";
    line += screen_.color ? "\x1b[38;5;212m" + std::string(kBar) + "\x1b[0m " : std::string(kBar) + " ";
    line += screen_.color ? "\x1b[1m" + std::string(kTitle) + "\x1b[0m" : std::string(kTitle);
    // Keep the field on one line: show only the last stars that fit.
    int room = (screen_.width ? screen_.width() : 80) - kBarCells - kTitleCells - 2;
    int stars = DisplayCells(value_);
    // At the fallback width of 80 this leaves room for 63 stars (80 - 2 - 13 - 2). A very narrow
    // terminal makes `room` negative, which would become a huge count in the cast below, hence the
    // 0.
    if (stars > room) stars = room > 0 ? room : 0;
    line.append(static_cast<size_t>(stars), '*');
    line += cursor_on_ ? "\x1b[7m \x1b[0m" : " ";
    screen_.write(line);
  }

  // Applies the bytes typed; returns true once Enter was pressed.
  Result<bool> Apply(std::string_view keys) {
    for (size_t i = 0; i < keys.size();) {
      unsigned char c = static_cast<unsigned char>(keys[i]);
      // Bytes after Enter in the same read are dropped: "ab\rcd" gives "ab".
      if (c == '\r' || c == '\n') return true;
      if (c == 0x03) return ErrUserAborted();
      if (c == 0x1b) {
        i = SkipEscape(keys, i);
        continue;
      }
      if (c == 0x7f || c == 0x08) {
        PopCodePoint(&value_);
      } else if (c == 0x15) {
        value_.clear();
      } else if (c >= 0x20) {
        // Bytes from 0x80 up are stored one by one, so a character split over two reads comes
        // together in `value_`.
        value_.push_back(static_cast<char>(c));
      }
      ++i;  // Tab and other control keys do nothing
    }
    return false;
  }

  void Blink() { cursor_on_ = !cursor_on_; }
  void ShowCursor() { cursor_on_ = true; }
  const std::string& value() const { return value_; }

 private:
  // Skips an escape sequence (arrow keys, Shift+Tab, function keys, Alt+key)
  // starting at `i`; gives the index after it.
  static size_t SkipEscape(std::string_view keys, size_t i) {
    ++i;
    if (i >= keys.size()) return i;
    // A "[" sequence runs to its final byte in 0x40-0x7e, so "[1;5C" is skipped whole. When the
    // sequence is cut short the result can lie past the end of `keys`; the loop test in Apply
    // allows for that.
    if (keys[i] == '[') {
      ++i;
      while (i < keys.size() && !(keys[i] >= 0x40 && keys[i] <= 0x7e)) ++i;
      return i + 1;
    }
    if (keys[i] == 'O') return i + 2;
    return i + 1;
  }

  // Held by reference, so the screen must outlive this object.
  const PromptScreen& screen_;
  std::string value_;
  bool cursor_on_ = true;
};

class ConsoleKeys : public KeySource {
 public:
  explicit ConsoleKeys(platform::RawConsole* console) : console_(console) {}
  Result<std::string> Read(std::chrono::milliseconds timeout) override {
    return console_->Read(timeout);
  }

 private:
  platform::RawConsole* console_;
};

}  // namespace

const Error& ErrUserAborted() {
  // Static, so the returned reference stays valid for callers that keep it.
  static const Error err = Error::New("user aborted");
  return err;
}

int DisplayCells(std::string_view text) {
  int cells = 0;
  for (size_t i = 0; i < text.size();) cells += CodePointCells(NextCodePoint(text, &i));
  return cells;
}

Result<std::string> RunMaskedInput(const Context& ctx, KeySource& keys, const PromptScreen& screen) {
  MaskedInput input(screen);
  screen.write("\x1b[?25l");  // the field draws its own cursor
  // Its destructor clears the line and shows the terminal's cursor again on every return below,
  // errors included.
  struct Erase {
    const PromptScreen& screen;
    ~Erase() { screen.write("\r\x1b[2K\x1b[?25h"); }
  } erase{screen};
  input.Draw();
  for (;;) {
    // Checked before each read; as a read waits at most one blink interval, a cancellation is
    // noticed soon even when nothing is typed.
    if (ctx.cancelled()) return ctx.Err();
    Result<std::string> typed = keys.Read(kBlink);
    if (!typed.ok()) return typed.error();
    if (typed->empty()) {
      input.Blink();
    } else {
      Result<bool> done = input.Apply(*typed);
      if (!done.ok()) return done.error();
      if (*done) return input.value();
      // Keeps the cursor lit right after a key, whatever the blink phase was.
      input.ShowCursor();
    }
    input.Draw();
  }
}

Result<std::string> PromptToken(const Context& ctx) {
  if (platform::GetenvOr("TERM") == "dumb") {
    if (!platform::StdinIsConsole()) return Error::New("standard input is not a terminal");
    platform::Write(platform::Stream::kStdout, "Password: ");
    Result<std::string> line = platform::ReadSecretLine(ctx);
    // The Enter key was not echoed; end the line for whatever prints next.
    platform::Write(platform::Stream::kStdout, "\n");
    return line;
  }
  Result<std::unique_ptr<platform::RawConsole>> console = platform::RawConsole::Open();
  if (!console.ok()) return console.error();
  // Borrows the console owned by `console`, which is declared earlier and so is destroyed later.
  ConsoleKeys keys(console->get());
  PromptScreen screen;
  screen.write = [](std::string_view s) { platform::Write(platform::Stream::kStderr, s); };
  screen.width = [] { return platform::ConsoleWidth(platform::Stream::kStderr); };
  screen.color = platform::GetenvOr("NO_COLOR").empty();
  return RunMaskedInput(ctx, keys, screen);
}

}  // namespace corvane::remote
