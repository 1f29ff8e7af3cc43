// The console on Windows (see console.h). Explorer gives a console program a
// console of its own, which no other process shares, and closes its window
// when the program ends. A command prompt, a script or a parent program
// shares its console with the programs it runs, and one that redirects
// standard input or output hands the program a file or a pipe where a
// console handle would be: neither waits.

#include <windows.h>

#include <array>
#include <cstdio>
#include <cwchar>

#include "app/console.h"

namespace {

bool isConsole(DWORD standardHandle) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(standardHandle), &mode) != 0;
}

// The console's own input and output, whatever the standard handles are.
HANDLE openConsole(const wchar_t* name) {
  return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

}  // namespace

bool consoleIsOwnWindow() {
  if (!isConsole(STD_INPUT_HANDLE) || !isConsole(STD_OUTPUT_HANDLE)) return false;
  // The count of the processes attached, whatever the list's room.
  std::array<DWORD, 2> processes{};
  return GetConsoleProcessList(processes.data(), static_cast<DWORD>(processes.size())) == 1;
}

void waitForEnterToClose() {
  // What the program said comes before the question.
  std::fflush(stdout);
  const HANDLE output = openConsole(L"CONOUT$");
  const HANDLE input = openConsole(L"CONIN$");
  if (output != INVALID_HANDLE_VALUE && input != INVALID_HANDLE_VALUE) {
    static constexpr wchar_t prompt[] = L"Press Enter to close this window.";
    DWORD written = 0;
    WriteConsoleW(output, prompt, static_cast<DWORD>(std::wcslen(prompt)), &written, nullptr);
    // Keys pressed during the run are no answer to a question not yet asked.
    FlushConsoleInputBuffer(input);
    // Whole lines, echoed: a read returns once Enter is pressed.
    SetConsoleMode(input, ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    std::array<wchar_t, 64> typed{};
    DWORD read = 0;
    // A line longer than the buffer comes in parts; the last holds the Enter.
    while (ReadConsoleW(input, typed.data(), static_cast<DWORD>(typed.size()), &read, nullptr) != 0 &&
           read > 0 && std::wmemchr(typed.data(), L'\n', read) == nullptr &&
           std::wmemchr(typed.data(), L'\r', read) == nullptr) {
    }
  }
  if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
}
