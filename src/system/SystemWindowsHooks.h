// For the Windows tests: calls of the Windows side that a test may stand in for, to bring about
// failures that no real file system gives on demand (ReplaceFileW failing part way).
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tallyspot::system {

// The call that puts a replacement in a file's place, ::ReplaceFileW unless replaced; returns
// the one it replaces.
using ReplaceFileFunction = BOOL(WINAPI*)(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup,
                                          DWORD flags, LPVOID exclude, LPVOID reserved);
ReplaceFileFunction SetReplaceFileFunction(ReplaceFileFunction replace);

}  // namespace tallyspot::system
