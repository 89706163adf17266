#include "platform/console.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

// The Windows form: the console behind standard output (GetStdHandle), its cursor set with
// SetConsoleCursorInfo and SetConsoleCursorPosition. "A terminal" is a console here, and a
// console's cursor can always be placed: a pipe or file on standard output has no console mode,
// and the cursor calls then report failure. Standard output is flushed before each console call,
// so the call takes effect after the lines printed before it.

namespace Quibs::Platform {

namespace {

// Set by the first PrepareTerminal on a console; later calls do not clear or install again.
std::atomic<bool> prepared{false};
// Set by GiveUpWaiting: later writes are not started.
std::atomic<bool> givenUp{false};

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool SetCursorVisible(bool visible) {
    if (!Console::IsTerminal()) return false;
    std::fflush(stdout);
    CONSOLE_CURSOR_INFO info;
    if (!GetConsoleCursorInfo(Output(), &info)) return false;
    info.bVisible = visible ? TRUE : FALSE;
    return SetConsoleCursorInfo(Output(), &info) != 0;
}

// Shows the cursor again when the process ends: at exit, and on Ctrl+C, Ctrl+Break or the
// console being closed. The handler returns FALSE, so the system's own handling (ending the
// process) follows as it would without it.
void ShowCursorAtExit() { SetCursorVisible(true); }

BOOL WINAPI ShowCursorOnControl(DWORD /*event*/) {
    CONSOLE_CURSOR_INFO info;
    if (GetConsoleCursorInfo(Output(), &info)) {
        info.bVisible = TRUE;
        SetConsoleCursorInfo(Output(), &info);
    }
    return FALSE;
}

// Clears the whole screen buffer and puts the cursor at the top left.
bool ClearScreen() {
    HANDLE output = Output();
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleScreenBufferInfo(output, &screen)) return false;
    const DWORD cells = static_cast<DWORD>(screen.dwSize.X) * static_cast<DWORD>(screen.dwSize.Y);
    const COORD origin = {0, 0};
    DWORD written = 0;
    if (!FillConsoleOutputCharacterW(output, L' ', cells, origin, &written)) return false;
    if (!FillConsoleOutputAttribute(output, screen.wAttributes, cells, origin, &written)) return false;
    return SetConsoleCursorPosition(output, origin) != 0;
}

// The console's output mode before EnableEscapeSequences switched virtual-terminal processing
// on; put back at exit. Written once, before the exit handler that reads it is registered.
DWORD mode_before_escapes = 0;
std::atomic<bool> escapes_enabled{false};

void RestoreModeAtExit() {
    std::fflush(stdout);
    SetConsoleMode(Output(), mode_before_escapes);
}

// The console's output code page before EnableUtf8 switched it to UTF-8; put back at exit (the
// console outlives the process, and other programs in it expect their own code page). Written
// once, before the exit handler that reads it is registered.
UINT code_page_before_utf8 = 0;
std::atomic<bool> utf8_enabled{false};

void RestoreCodePageAtExit() {
    std::fflush(stdout);
    SetConsoleOutputCP(code_page_before_utf8);
}

}  // namespace

bool Console::IsTerminal() {
    HANDLE output = Output();
    DWORD mode = 0;
    return output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode) != 0;
}

bool Console::CursorControl() { return IsTerminal(); }

int Console::Columns() {
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!IsTerminal() || !GetConsoleScreenBufferInfo(Output(), &screen)) return 0;
    return screen.dwSize.X;
}

int Console::Rows() {
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!IsTerminal() || !GetConsoleScreenBufferInfo(Output(), &screen)) return 0;
    return screen.srWindow.Bottom - screen.srWindow.Top + 1;
}

int Console::CursorRow() {
    if (!IsTerminal()) return -1;
    std::fflush(stdout);
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleScreenBufferInfo(Output(), &screen)) return -1;
    return screen.dwCursorPosition.Y;
}

bool Console::PrepareTerminal() {
    if (!IsTerminal()) return false;
    if (prepared.exchange(true)) return true;
    SetConsoleCtrlHandler(ShowCursorOnControl, TRUE);
    std::atexit(ShowCursorAtExit);
    std::fflush(stdout);
    ClearScreen();
    return true;
}

bool Console::EnableEscapeSequences() {
    if (escapes_enabled.load()) return true;
    HANDLE output = Output();
    DWORD mode = 0;
    if (output == nullptr || output == INVALID_HANDLE_VALUE || !GetConsoleMode(output, &mode)) {
        return false;
    }
    if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) {
        escapes_enabled = true;  // already on: nothing to switch back
        return true;
    }
    // Consoles older than Windows 10 refuse the flag; one that takes the call but drops the
    // flag refuses it too.
    DWORD now = 0;
    if (!SetConsoleMode(output, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) || !GetConsoleMode(output, &now) ||
        (now & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        SetConsoleMode(output, mode);
        return false;
    }
    mode_before_escapes = mode;
    escapes_enabled = true;
    std::atexit(RestoreModeAtExit);
    return true;
}

bool Console::EnableUtf8() {
    if (utf8_enabled.load()) return true;
    if (!IsTerminal()) return false;
    const UINT before = GetConsoleOutputCP();
    if (before == CP_UTF8) {
        utf8_enabled = true;  // already UTF-8: nothing to switch back
        return true;
    }
    std::fflush(stdout);
    if (!SetConsoleOutputCP(CP_UTF8) || GetConsoleOutputCP() != CP_UTF8) return false;
    code_page_before_utf8 = before;
    utf8_enabled = true;
    std::atexit(RestoreCodePageAtExit);
    return true;
}

bool Console::HideCursor() { return SetCursorVisible(false); }

bool Console::ShowCursor() { return SetCursorVisible(true); }

bool Console::SetCursorPosition(int column, int row) {
    if (column < 0 || row < 0 || column >= 9999 || row >= 9999) return false;
    if (!IsTerminal()) return false;
    std::fflush(stdout);
    const COORD position = {static_cast<SHORT>(column), static_cast<SHORT>(row)};
    return SetConsoleCursorPosition(Output(), position) != 0;
}

bool Console::ClearToEndOfLine() {
    if (!IsTerminal()) return false;
    std::fflush(stdout);
    HANDLE output = Output();
    CONSOLE_SCREEN_BUFFER_INFO screen;
    if (!GetConsoleScreenBufferInfo(output, &screen)) return false;
    const SHORT left = screen.dwSize.X - screen.dwCursorPosition.X;
    if (left <= 0) return true;
    DWORD written = 0;
    if (!FillConsoleOutputCharacterW(output, L' ', static_cast<DWORD>(left), screen.dwCursorPosition, &written)) {
        return false;
    }
    return FillConsoleOutputAttribute(output, screen.wAttributes, static_cast<DWORD>(left), screen.dwCursorPosition,
                                      &written) != 0;
}

bool Console::Write(const char* data, size_t size) {
    // Through the C stream, as every other line of the program: it translates "\n" for files and
    // pipes as the runtime always has. A console in selection mode holds the call until the
    // selection ends; nothing can give it up once started.
    if (givenUp.load()) return false;
    const size_t written = std::fwrite(data, 1, size, stdout);
    return std::fflush(stdout) == 0 && written == size;
}

void Console::GiveUpWaiting() { givenUp.store(true); }

}  // namespace Quibs::Platform
