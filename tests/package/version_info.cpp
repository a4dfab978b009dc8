// Reads Drovek.exe's version information and manifest back the way Windows
// programs do (GetFileVersionInfoW, FindResourceW) and checks them.
//
// Usage: version_info DROVEK.EXE VERSION
// Prints each value it read; exits 0 when all are as they should be, 1 with
// one line per fault on standard error otherwise.
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

namespace {

// Shared by both checks and raised once per fault; wmain turns it into the exit code only after
// both have run, so one fault does not hide later ones.
int faults = 0;

void fault(const char* what, const wchar_t* detail)
{
    fprintf(stderr, "version_info: %s%ls\n", what, detail);
    faults++;
}

// The string value name of the first translation, or nullptr.
const wchar_t* string_value(const void* info, const wchar_t* name)
{
    struct translation {
        WORD language;
        WORD code_page;
    }* translations = nullptr;
    UINT size = 0;
    // The size test comes before translations[0] is read: one language and code page pair takes 4
    // bytes, and a shorter block holds none.
    if (!VerQueryValueW(info, L"\\VarFileInfo\\Translation", (void**)&translations, &size) || size < 4)
        return nullptr;
    wchar_t query[128];
    // String tables are keyed by both numbers as four hex digits each: language 0x0409 with code
    // page 0x04b0 asks for \StringFileInfo\040904b0\FileVersion.
    swprintf(query, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translations[0].language,
             translations[0].code_page, name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(info, query, (void**)&value, &size) || size == 0)
        return nullptr;
    return value;
}

// Compares the numeric block and the strings separately, since they are stored apart and can
// disagree. Only a block that cannot be read at all ends the check early.
void check_version_info(const wchar_t* exe, const wchar_t* version)
{
    // Static, so 64 KB stays off the stack and the pointers that the queries return into it remain
    // valid throughout.
    static char info[65536];
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(exe, &handle);
    if (size == 0 || size > sizeof info || !GetFileVersionInfoW(exe, 0, sizeof info, info)) {
        fault("no version information in ", exe);
        return;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT fixed_size = 0;
    // The order matters: the signature is read only once the query has succeeded and the block is
    // known to be long enough.
    if (!VerQueryValueW(info, L"\\", (void**)&fixed, &fixed_size) || fixed_size < sizeof *fixed ||
        fixed->dwSignature != 0xFEEF04BD) {
        fault("no fixed file information", L"");
    } else {
        // "1.07" is 1.7.0.0 in numbers.
        unsigned major = 0, minor = 0;
        // Both numbers start at 0, so a part that VERSION lacks counts as 0: "2" gives 2.0.
        swscanf(version, L"%u.%u", &major, &minor);
        printf("fixed: file %lu.%lu.%lu.%lu product %lu.%lu.%lu.%lu type %lu\n",
               fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xffff, fixed->dwFileVersionLS >> 16,
               fixed->dwFileVersionLS & 0xffff, fixed->dwProductVersionMS >> 16,
               fixed->dwProductVersionMS & 0xffff, fixed->dwProductVersionLS >> 16,
               fixed->dwProductVersionLS & 0xffff, fixed->dwFileType);
        // The major number goes in the high word and the minor in the low one: "1.07" gives
        // 0x00010007. The low half of each version, LS, must be 0.
        DWORD expected = MAKELONG(minor, major);
        if (fixed->dwFileVersionMS != expected || fixed->dwFileVersionLS != 0 ||
            fixed->dwProductVersionMS != expected || fixed->dwProductVersionLS != 0)
            fault("the numeric versions are not ", version);
        if (fixed->dwFileType != VFT_APP)
            fault("the file type is not VFT_APP", L"");
    }

    // The strings are compared exactly, unlike the numbers: for VERSION "1.07" the text "1.7" is a
    // fault, though both scan to 1 and 7.
    struct {
        const wchar_t* name;
        const wchar_t* expected;  // nullptr: any text
    } const values[] = {
        {L"FileVersion", version},           {L"ProductVersion", version},
        {L"OriginalFilename", L"Drovek.exe"}, {L"ProductName", L"Drovek"},
        {L"FileDescription", nullptr},        {L"LegalCopyright", nullptr},
    };
    for (const auto& v : values) {
        const wchar_t* value = string_value(info, v.name);
        printf("%ls: %ls\n", v.name, value != nullptr ? value : L"(none)");
        if (value == nullptr || value[0] == L'\0')
            fault("no value for ", v.name);
        else if (v.expected != nullptr && wcscmp(value, v.expected) != 0)
            fault("a value other than expected for ", v.name);
    }
    const wchar_t* copyright = string_value(info, L"LegalCopyright");
    if (copyright != nullptr && wcsstr(copyright, L"Drovek developers") == nullptr)
        fault("LegalCopyright does not name the Drovek developers: ", copyright);
}

void check_manifest(const wchar_t* exe)
{
    // Mapped as data, so none of the program's code runs and its resources can still be found.
    HMODULE image = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    HRSRC found = image != nullptr
        ? FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24))  // the process manifest
        : nullptr;
    HGLOBAL loaded = found != nullptr ? LoadResource(image, found) : nullptr;
    const char* data = loaded != nullptr ? (const char*)LockResource(loaded) : nullptr;
    if (data == nullptr) {
        fault("no application manifest (RT_MANIFEST 1) in ", exe);
        return;
    }
    static char manifest[16384];
    DWORD size = SizeofResource(image, found);
    // A size equal to the buffer is refused too, which keeps one byte for the terminator: 16383
    // bytes is the most that fits.
    if (size >= sizeof manifest) {
        fault("a manifest too large to read", L"");
        return;
    }
    memcpy(manifest, data, size);
    // Resource data carries its length apart and need not end in a zero, which strstr depends on.
    manifest[size] = '\0';
    const char* const needed[] = {
        "level=\"asInvoker\"",
        "<supportedOS Id=\"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}\"/>",  // 7
        "<supportedOS Id=\"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}\"/>",  // 8
        "<supportedOS Id=\"{1f676c76-80e1-4239-95bb-83d0f6d0da78}\"/>",  // 8.1
        "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",  // 10 and 11
        ">true</longPathAware>",
    };
    // The search is for exact text, not parsed XML: other spacing or quoting inside a tag counts
    // as lacking.
    for (const char* text : needed) {
        printf("manifest: %s %s\n", strstr(manifest, text) != nullptr ? "has" : "LACKS", text);
        if (strstr(manifest, text) == nullptr)
            faults++;
    }
    FreeLibrary(image);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    // Wrong usage exits with 2, apart from the 1 that means faults were found.
    if (argc != 3) {
        fprintf(stderr, "usage: version_info DROVEK.EXE VERSION\n");
        return 2;
    }
    check_version_info(argv[1], argv[2]);
    check_manifest(argv[1]);
    printf("%s\n", faults == 0 ? "version information and manifest as expected" : "FAULTS");
    return faults == 0 ? 0 : 1;
}
