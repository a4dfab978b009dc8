/* A shlwapi.dll such as an attacker would leave beside Drovek.exe or in
   the current folder: its PathFileExistsW says that no path exists. */
#include <windows.h>

__declspec(dllexport) BOOL WINAPI PathFileExistsW(const wchar_t* path)
{
    (void)path;
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
}
