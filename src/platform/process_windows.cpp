// Windows implementation of the child processes: "cmd.exe /d /s /c "<command
// line>"" started with CreateProcessW, its standard output a pipe that this
// process reads.
//
// Only the three handles the child needs are inherited (an explicit handle
// list): a pipe made at the same moment by another thread for its own child
// must not leak into this one, or that pipe would not end when its child
// does.
//
// The shell and everything it starts run in a job object, which is
// terminated to end the command: on cancellation, past the time limit, and
// once its output has passed the cap (nothing ends a Windows program for
// writing to a pipe that nobody reads, as SIGPIPE does on POSIX). The child
// also starts a console process group of its own, so that a Ctrl+C at the
// console reaches this program alone, which then ends the job, rather than
// cmd.exe, which would stop to ask "Terminate batch job (Y/N)?".
//
// An anonymous pipe cannot be read with a time-out, so the wait looks at the
// pipe (PeekNamedPipe), the run context and the clock in short slices.
//
// Thread-safety: see process.h. No state is kept between calls.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/process.h"
#include "platform/sys_error_windows.h"

namespace corvane::platform {

using windows::SysFailure;

namespace {

struct HandleCloser {
  HANDLE h = nullptr;
  ~HandleCloser() {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// An inheritable copy of one of this process's standard handles; nullptr
// when there is none.
HANDLE InheritableCopy(DWORD which) {
  HANDLE h = GetStdHandle(which);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

// This process's environment block with NoDefaultCurrentDirectoryInExePath
// set: cmd.exe then looks a bare command name up on PATH only, not first in
// the current directory, where a downloaded "tool.bat" could sit and run in
// place of the tool the command names. An explicit ".\\tool" still runs.
std::vector<wchar_t> ChildEnvironment() {
  static constexpr std::wstring_view kName = L"NoDefaultCurrentDirectoryInExePath";
  std::vector<wchar_t> block;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p != L'\0';) {
      const std::wstring_view entry(p);
      p += entry.size() + 1;
      // Our own setting replaces whatever value the variable had.
      if (entry.size() > kName.size() && entry[kName.size()] == L'=' &&
          CompareStringOrdinal(entry.data(), static_cast<int>(kName.size()), kName.data(),
                               static_cast<int>(kName.size()), TRUE) == CSTR_EQUAL) {
        continue;
      }
      block.insert(block.end(), entry.begin(), entry.end());
      block.push_back(L'\0');
    }
    FreeEnvironmentStringsW(env);
  }
  const std::wstring setting = std::wstring(kName) + L"=1";
  block.insert(block.end(), setting.begin(), setting.end());
  block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

using Clock = std::chrono::steady_clock;

// How often a wait looks at the run context and the clock.
constexpr auto kSlice = std::chrono::milliseconds(10);

std::wstring Shell() {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return L"cmd.exe";
  return std::wstring(dir, n) + L"\\cmd.exe";
}

}  // namespace

Result<CommandResult> RunShellCommand(const Context& ctx, const std::string& command_line,
                                      size_t max_output, std::chrono::milliseconds time_limit) {
  if (ctx.cancelled()) return ContextCanceled();
  const std::wstring shell = Shell();
  // /d: no AutoRun commands from the registry; /s with the outer quotes:
  // cmd takes everything between the first and the last quote as written.
  std::wstring args = L"\"" + shell + L"\" /d /s /c \"" + windows::Wide(command_line) + L"\"";

  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HandleCloser read_end, write_end;
  if (!CreatePipe(&read_end.h, &write_end.h, &sa, 0)) {
    return SysFailure("start", "cmd.exe", GetLastError());
  }
  SetHandleInformation(read_end.h, HANDLE_FLAG_INHERIT, 0);
  HandleCloser in{InheritableCopy(STD_INPUT_HANDLE)};
  HandleCloser err{InheritableCopy(STD_ERROR_HANDLE)};

  std::vector<HANDLE> inherit{write_end.h};
  if (in.h) inherit.push_back(in.h);
  if (err.h) inherit.push_back(err.h);

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) {
    return SysFailure("start", "cmd.exe", GetLastError());
  }
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>,
                  void (*)(LPPROC_THREAD_ATTRIBUTE_LIST)>
      attrs_owner(attrs, DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                 inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
    return SysFailure("start", "cmd.exe", GetLastError());
  }

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.h;
  si.StartupInfo.hStdOutput = write_end.h;
  si.StartupInfo.hStdError = err.h;
  si.lpAttributeList = attrs;
  PROCESS_INFORMATION pi{};
  std::vector<wchar_t> environment = ChildEnvironment();
  // Suspended until it is in the job, so that nothing it starts escapes.
  if (!CreateProcessW(shell.c_str(), args.data(), nullptr, nullptr, TRUE,
                      EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                          CREATE_NEW_PROCESS_GROUP,
                      environment.data(), nullptr, &si.StartupInfo, &pi)) {
    return SysFailure("start", "cmd.exe", GetLastError());
  }
  HandleCloser process{pi.hProcess};
  HandleCloser thread{pi.hThread};
  HandleCloser job{CreateJobObjectW(nullptr, nullptr)};
  if (job.h && !AssignProcessToJobObject(job.h, pi.hProcess)) {
    CloseHandle(job.h);
    job.h = nullptr;
  }
  ResumeThread(pi.hThread);
  // Only the child holds the pipe's write end now: the pipe ends when the
  // child (and whatever it started) is gone.
  CloseHandle(write_end.h);
  write_end.h = nullptr;

  // Ends the command and whatever it started, and waits for the shell.
  const auto end_job = [&] {
    if (job.h) {
      TerminateJobObject(job.h, 1);
    } else {
      TerminateProcess(pi.hProcess, 1);
    }
    WaitForSingleObject(pi.hProcess, INFINITE);
  };
  const auto exit_code = [&] {
    DWORD code = 0;
    return GetExitCodeProcess(pi.hProcess, &code) ? static_cast<int>(code) : -1;
  };
  const Clock::time_point start = Clock::now();
  const auto time_left = [&]() -> Clock::duration {
    if (time_limit == kNoTimeLimit) return Clock::duration::max();
    return std::max(Clock::duration::zero(), start + time_limit - Clock::now());
  };
  CommandResult result;
  // Ends the command early: on cancellation, or past the time limit.
  const auto stopped = [&]() -> std::optional<Result<CommandResult>> {
    if (ctx.cancelled()) {
      end_job();
      return Result<CommandResult>(ContextCanceled());
    }
    if (time_left() == Clock::duration::zero()) {
      end_job();
      result.exit_code = exit_code();
      result.timed_out = true;
      return Result<CommandResult>(std::move(result));
    }
    return std::nullopt;
  };

  char buf[4096];
  for (;;) {
    if (auto early = stopped()) return std::move(*early);
    DWORD available = 0;
    // Fails once every writer has closed the pipe (ERROR_BROKEN_PIPE).
    if (!PeekNamedPipe(read_end.h, nullptr, 0, nullptr, &available, nullptr)) break;
    if (available == 0) {
      ctx.SleepFor(std::min<Clock::duration>(kSlice, time_left()));
      continue;
    }
    DWORD n = 0;
    const DWORD want = std::min<DWORD>(available, sizeof buf);
    if (!::ReadFile(read_end.h, buf, want, &n, nullptr) || n == 0) break;
    if (n > max_output - result.output.size()) {
      // A command that has said more than the cap is ended.
      result.output.append(buf, max_output - result.output.size());
      result.truncated = true;
      CloseHandle(read_end.h);
      read_end.h = nullptr;
      end_job();
      result.exit_code = exit_code();
      return result;
    }
    result.output.append(buf, n);
  }
  // A command still writing finds the pipe broken.
  CloseHandle(read_end.h);
  read_end.h = nullptr;
  for (;;) {
    const DWORD wait = static_cast<DWORD>(
        std::chrono::ceil<std::chrono::milliseconds>(std::min<Clock::duration>(kSlice, time_left()))
            .count());
    if (WaitForSingleObject(pi.hProcess, wait) == WAIT_OBJECT_0) break;
    if (auto early = stopped()) return std::move(*early);
  }
  result.exit_code = exit_code();
  return result;
}

}  // namespace corvane::platform
