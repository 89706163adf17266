/* A stand-in for a Windows command (netsh.exe, icacls.exe) in the installer's test under Wine,
 * whose own netsh has no firewall and whose icacls changes nothing. Installed as that command in
 * the test's prefix, it appends its whole command line, as UTF-8 and one line, to the file named by
 * the environment variable KVRELAY_COMMAND_LOG and ends with status 0 after printing "Ok.", as the
 * real commands do when they succeed. Without the variable, or when the file cannot be written, it
 * says so on standard error and ends with status 1, so that the installer reports a failure. */
#include <windows.h>

#include <stdio.h>

int main(void) {
    wchar_t logPath[MAX_PATH];
    DWORD length = GetEnvironmentVariableW(L"KVRELAY_COMMAND_LOG", logPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        fprintf(stderr, "command stand-in: KVRELAY_COMMAND_LOG is not set\n");
        return 1;
    }
    const wchar_t* commandLine = GetCommandLineW();
    char line[32768];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, commandLine, -1, line, sizeof line - 1, NULL, NULL);
    if (bytes <= 0) {
        fprintf(stderr, "command stand-in: the command line cannot be converted\n");
        return 1;
    }
    line[bytes - 1] = '\n'; /* in place of the terminating zero */

    /* Appending keeps the lines of several commands in the order they ran. */
    HANDLE log = CreateFileW(logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD written = 0;
    BOOL ok = log != INVALID_HANDLE_VALUE && WriteFile(log, line, (DWORD)bytes, &written, NULL) &&
              written == (DWORD)bytes;
    if (log != INVALID_HANDLE_VALUE) {
        CloseHandle(log);
    }
    if (!ok) {
        fprintf(stderr, "command stand-in: cannot append to the log (error %lu)\n", GetLastError());
        return 1;
    }
    printf("Ok.\n");
    return 0;
}
