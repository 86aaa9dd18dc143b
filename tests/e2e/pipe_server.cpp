// SPDX-License-Identifier: MIT
// A named pipe's server with a single instance, for the tests of the
// Windows build: `pipe_server NAME FILE` makes the pipe, says "ready" on
// standard output, takes one client and writes what it sent into FILE.
// Exit status: 0 when the client sent anything, 1 when it sent nothing.
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t* argv[]) {
  if (argc != 3) return 2;
  const HANDLE pipe = CreateNamedPipeW(argv[1], PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                       0, 65536, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 2;
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  if (!ConnectNamedPipe(pipe, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return 2;
  std::string received;
  char buffer[65536];
  DWORD size = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &size, nullptr) && size > 0)
    received.append(buffer, size);
  FILE* out = _wfopen(argv[2], L"wb");
  if (out == nullptr) return 2;
  std::fwrite(received.data(), 1, received.size(), out);
  std::fclose(out);
  return received.empty() ? 1 : 0;
}
