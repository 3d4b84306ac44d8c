// The console control handler that WatchInterrupts registers (env.h),
// declared here for its tests: internal to platform/.
//
// Thread-safety: the system calls it on a thread of its own per request.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace corvane::platform::windows {

/// Cancels the watched run context on the first request (Ctrl+C,
/// Ctrl+Break, the console closed, logoff, shutdown) and abandons it on the
/// next. For the last three, which end the process once the handler
/// returns, it returns only when the watch ends or after the time the
/// system allows (4.5 s for a closed console, 18 s at logoff or shutdown),
/// so that the run can delete its temporary files first. FALSE when no
/// watch holds or for other events.
BOOL WINAPI OnConsoleControl(DWORD type);

}  // namespace corvane::platform::windows
