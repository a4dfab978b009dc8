/* Loads shlwapi.dll by name the default way, as a control: exits 3 when the
   DLL beside it was taken (its PathFileExistsW denies c:\windows), 0 when the
   system's was, 1 when none could be loaded. */
#include <windows.h>

typedef BOOL(WINAPI* path_exists_call)(const wchar_t*);

int main(void)
{
    HMODULE library = LoadLibraryW(L"shlwapi.dll");
    path_exists_call call =
        library != NULL ? (path_exists_call)(void*)GetProcAddress(library, "PathFileExistsW") : NULL;
    if (call == NULL)
        return 1;
    return call(L"c:\\windows") ? 0 : 3;
}
