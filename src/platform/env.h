// Operating-system services the program needs, behind one small interface so
// that each host has one implementation file (env_posix.cpp,
// env_windows.cpp). Nothing outside platform/ calls the OS for these.
//
// Thread-safety: every function is safe to call from any thread, except
// Setenv, which must not race with other environment access (the program
// only exports variables from the main thread before the transfers start).
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace corvane::platform {

enum class Stream { kStdout, kStderr };

/// True when `stream` is attached to an interactive console.
bool IsConsole(Stream stream);

/// Width in columns of the console behind `stream`; 80 when it is not a
/// console or the width cannot be read.
int ConsoleWidth(Stream stream);

/// Makes colour sequences work on the console behind stdout where the OS
/// needs it switched on (Windows virtual-terminal processing). No-op on POSIX.
void EnableVirtualTerminal();

/// Sets the C library's standard output and error to pass bytes through
/// unchanged, so that every line ends in "\n" whoever writes it (Windows
/// text mode would make it "\r\n"). Call once at start-up. No-op on POSIX.
void UseBinaryStandardStreams();

/// Writes `data` to the stream in one write, ignoring errors.
void Write(Stream stream, std::string_view data);

/// Starts watching for interrupt and termination requests. The first one
/// cancels `ctx`; the second abandons it (Context::Abandon: the clean-up
/// after the cancellation ends too); later ones have no further effect. The
/// process is not ended by the request itself. Call once, from the main thread
/// before any other thread starts, so that the requests reach only the watcher.
void WatchInterrupts(const Context& ctx);

/// Stops the watch started by WatchInterrupts and restores default handling.
void StopWatchingInterrupts();

/// Raises this process's limit of open files to the most the system allows
/// it, as programs that hold many connections and files at once do, and
/// makes room for that many (up to 2048) in the descriptor table at once.
/// Call it before any other thread starts. Hosts without such a limit do
/// nothing.
void RaiseOpenFileLimit();

/// The value of the environment variable, or nullopt when unset.
std::optional<std::string> Getenv(const std::string& name);
/// The value of the environment variable, "" when unset.
std::string GetenvOr(const std::string& name, const std::string& fallback = "");
/// Sets the variable in this process's environment (on Windows the
/// process's own block, which child processes inherit; names there are
/// matched without regard to case).
Error Setenv(const std::string& name, const std::string& value);
/// Removes the variable from this process's environment; an unset one is
/// fine.
Error Unsetenv(const std::string& name);

/// The absolute path of the running executable, by its long names (on
/// Windows a program started by its 8.3 short name is reported by that
/// name; the long form is the file's own name).
Result<std::string> ExecutablePath();

/// Marks the file hidden where the OS has such an attribute. On POSIX, dot
/// files are already hidden and this is a no-op.
Error SetHidden(const std::string& path);

/// Host identification for the version report and release paths.
const char* OsName();    // "linux", "windows"
const char* ArchName();  // "amd64"
const char* ExeSuffix(); // "", ".exe"

}  // namespace corvane::platform
