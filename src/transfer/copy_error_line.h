// The texts a copy shows for its failures: the copy error line written on
// standard error for each failure as it happens, and the result text that
// the copy returns when objects failed.
//
//   ERROR "cp s3://b/k C:\\dl\\k": NoSuchKey: The specified key does not exist. status code: 404, ...
//
// Thread-safety: pure functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::transfer {

/// `message` on one line: every line feed and tab becomes a space, then each
/// pair of spaces becomes one (a single left-to-right pass), then leading and
/// trailing white space is removed.
std::string FlattenMessage(std::string_view message);

/// "ERROR <command as a quoted literal>: <flattened message>" (no line feed).
std::string CopyErrorLine(std::string_view command, std::string_view message);

/// The command of a failure that concerns one object: "cp <source> <dest>".
std::string ObjectCommand(std::string_view source, std::string_view destination);

/// True when `err` is a cancellation: the run context was cancelled, or an
/// object-store request ended with "RequestCanceled". Such failures are
/// counted but never written.
bool IsCancellation(const Error& err);

/// The message of the error a copy returns when objects failed:
/// "1 error occurred:\n\t* <msg>\n\n", or "<n> errors occurred:\n\t* <a>\n\t* <b>\n\n".
/// Each message is kept as it is (not flattened). Empty for no errors.
std::string ResultText(const std::vector<Error>& errors);

}  // namespace corvane::transfer
