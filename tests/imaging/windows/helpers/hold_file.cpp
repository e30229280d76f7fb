// Another program holding a file for a while, as an antivirus, a search indexer or a sync
// client does on Windows:
//   hold_file <file> <milliseconds> <event>    opens the file sharing nothing, sets the named
//                                               event once it holds it, and holds it that long
//   hold_file - <milliseconds> <event>         holds what it inherited from its starter instead
// Exits 2 when the file cannot be opened.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 1;
  const std::wstring file = argv[1];
  const DWORD milliseconds = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
  HANDLE held = INVALID_HANDLE_VALUE;
  if (file != L"-") {
    held = ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 2;
  }
  if (const HANDLE event = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3])) {
    ::SetEvent(event);
    ::CloseHandle(event);
  }
  ::Sleep(milliseconds);
  if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
  return 0;
}
