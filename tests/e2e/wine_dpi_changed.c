/* Sends the editor's window the message Windows sends when a window moves
 * to a screen of other dots per inch (WM_DPICHANGED), as Windows does: the
 * new dots per inch in wParam, and in lParam the address of the rectangle
 * suggested for the window, in the window's own process.
 *
 *   wine_dpi_changed.exe DPI X Y
 *
 * The rectangle's top-left corner is X, Y (its size, 400 x 400, is not
 * used by the editor). Exit status 0 once the message has been handled. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: wine_dpi_changed DPI X Y\n");
        return 2;
    }
    HWND window = FindWindowA(NULL, "VORN - ZKT");
    if (!window) {
        fprintf(stderr, "no window titled VORN - ZKT\n");
        return 1;
    }
    int dpi = atoi(argv[1]), x = atoi(argv[2]), y = atoi(argv[3]);
    RECT suggested = {x, y, x + 400, y + 400};
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_WRITE, FALSE, pid);
    void *there = process ? VirtualAllocEx(process, NULL, sizeof suggested,
                                           MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)
                          : NULL;
    if (!there || !WriteProcessMemory(process, there, &suggested, sizeof suggested, NULL)) {
        fprintf(stderr, "cannot put the rectangle in the window's process (%lu)\n",
                GetLastError());
        return 1;
    }
    SendMessageA(window, 0x02E0 /* WM_DPICHANGED */, MAKEWPARAM(dpi, dpi), (LPARAM)there);
    return 0;
}
