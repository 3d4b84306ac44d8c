// Text from outside the program (object keys, file names, store and server
// messages, version texts) made safe to write to a terminal. A terminal acts
// on control characters: ESC starts sequences that can retitle the window,
// move the cursor, rewrite what is on the screen or, on some terminals, ask
// it to answer with input; a carriage return or a C1 control (which some
// terminals take as a single-byte ESC sequence) can hide what came before.
// Every line the program writes is passed through EscapeControls at the
// point where it goes to standard output or standard error, so no such byte
// from outside reaches the terminal as it is. That pass keeps line feeds,
// which give the program's own messages their lines; a value from outside
// is put into a message through EscapeValue, which escapes its line feeds
// as well.
//
// Thread-safety: pure function; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

/// `text` with every control character written as an escape: C0 controls
/// other than line feed and tab, and DEL, as \xNN (ESC as \x1b, a carriage
/// return as \x0d); C1 controls (U+0080 to U+009F) as \u00NN; and each byte
/// that is not part of valid UTF-8 as \xNN. Everything else, printable
/// non-ASCII characters and backslashes included, stays as it is, so text
/// without control characters comes back unchanged. Line feeds and tabs
/// stay: they give the program's own messages their lines and indents.
std::string EscapeControls(std::string_view text);

/// `text` as one value inside a line of the program's own (a path, a name,
/// a store's message): escaped as by EscapeControls, and its line feeds too
/// (as \x0a), so that a value can never end the line it is in and start
/// one that looks like the program's. Tabs stay. Text that is already
/// escaped comes back unchanged, so a message may pass through both.
std::string EscapeValue(std::string_view text);

}  // namespace corvane
