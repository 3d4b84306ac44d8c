// hold_file PATH: holds PATH open the way an editor or a virus scanner
// does, without delete sharing (reading and writing are shared), so that no
// other program can rename, replace or delete it meanwhile. Prints "held"
// once the file is open, then lets go when a line (or the end) arrives on
// standard input, prints "released" and exits 0. Exit 1 when PATH cannot be
// opened. Windows only: the end-to-end tests start it through scripts/wine-run
// beside the program under test.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: hold_file PATH\n", stderr);
    return 2;
  }
  _setmode(_fileno(stdout), _O_BINARY);  // "\n", not "\r\n"
  // Reading only: a program that holds its own executable this way can
  // still be started.
  HANDLE h = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "hold_file: cannot open the file: error %lu\n", GetLastError());
    return 1;
  }
  std::fputs("held\n", stdout);
  std::fflush(stdout);
  for (int c = std::getchar(); c != EOF && c != '\n'; c = std::getchar()) {
  }
  CloseHandle(h);
  std::fputs("released\n", stdout);
  std::fflush(stdout);
  return 0;
}
