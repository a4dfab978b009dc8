#!/usr/bin/python3
"""Checks what Drovek.exe's PE image shows of its hardening and identity.

Usage: check_pe.py DROVEK.EXE VERSION

Reads the image with pefile (Debian's python3-pefile) and checks:
- DllCharacteristics: DYNAMIC_BASE, HIGH_ENTROPY_VA and NX_COMPAT (ASLR at a
  high-entropy address, no code run from data), and a relocation table for
  the image to move;
- no time stamp in the header, so that the same sources make the same bytes;
- that it imports only DLLs that Windows loads from its own folder (known
  DLLs), so that no DLL beside it or in the current folder is loaded;
- the stack protector and the checked functions, by their messages;
- the version resource and the application manifest.

Exits 0 when all hold, 1 with one line per fault otherwise, and 77 when
pefile cannot be imported.
"""
import sys

try:
    import pefile
except ImportError:
    print("check_pe: no pefile module (Debian: apt-get install python3-pefile)", file=sys.stderr)
    sys.exit(77)

# DLLs that Windows maps from its system folder whatever the search order
# (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\KnownDLLs).
KNOWN_DLLS = {"advapi32.dll", "kernel32.dll", "msvcrt.dll", "user32.dll", "shell32.dll",
              "shlwapi.dll", "ole32.dll", "oleaut32.dll", "gdi32.dll", "ws2_32.dll"}

SUPPORTED_OS = {
    "Windows 7": "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "Windows 8": "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "Windows 8.1": "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "Windows 10 and 11": "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}

faults = []


def check(condition, fault):
    if not condition:
        faults.append(fault)


def strings_of(pe):
    """The StringFileInfo values of the first string table."""
    for info in getattr(pe, "FileInfo", None) or []:
        for entry in info:
            if getattr(entry, "Key", b"") == b"StringFileInfo" and entry.StringTable:
                return {k.decode(): v.decode() for k, v in entry.StringTable[0].entries.items()}
    return {}


def manifest_of(pe):
    """The RT_MANIFEST resource with id 1, as text, or None."""
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for kind in resources.entries if resources is not None else []:
        if kind.id != pefile.RESOURCE_TYPE["RT_MANIFEST"]:
            continue
        for name in kind.directory.entries:
            if name.id == 1:
                data = name.directory.entries[0].data.struct
                return pe.get_data(data.OffsetToData, data.Size).decode("utf-8")
    return None


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    path, version = sys.argv[1], sys.argv[2]
    pe = pefile.PE(path)
    image = open(path, "rb").read()

    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    print("DllCharacteristics 0x%04x" % flags)
    for name in ("DYNAMIC_BASE", "HIGH_ENTROPY_VA", "NX_COMPAT"):
        check(flags & pefile.DLL_CHARACTERISTICS["IMAGE_DLLCHARACTERISTICS_" + name],
              "DllCharacteristics lacks " + name)
    relocations = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    check(relocations.Size > 0, "no relocation table: the image cannot be moved")
    check(not pe.FILE_HEADER.IMAGE_FILE_RELOCS_STRIPPED, "relocations stripped")
    check(pe.FILE_HEADER.TimeDateStamp == 0, "a time stamp in the header: 0x%x" % pe.FILE_HEADER.TimeDateStamp)

    imports = sorted(entry.dll.decode().lower() for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    print("imports: " + " ".join(imports))
    for dll in imports:
        check(dll in KNOWN_DLLS, "imports %s, which Windows may look for beside the program" % dll)

    check(b"*** stack smashing detected ***" in image, "no stack protector (libssp's message)")
    check(b"*** buffer overflow detected ***" in image, "no checked functions (libssp's message)")

    values = strings_of(pe)
    for key in sorted(values):
        print("%s: %s" % (key, values[key]))
    expected = {"FileVersion": version, "ProductVersion": version, "OriginalFilename": "Drovek.exe",
                "ProductName": "Drovek"}
    for key, value in expected.items():
        check(values.get(key) == value, "%s is %r, not %r" % (key, values.get(key), value))
    check(values.get("FileDescription"), "no FileDescription")
    check("Drovek developers" in values.get("LegalCopyright", ""), "LegalCopyright does not name the Drovek developers")
    fixed = pe.VS_FIXEDFILEINFO[0] if getattr(pe, "VS_FIXEDFILEINFO", None) else None
    major, minor = (int(part) for part in version.split(".")[:2])
    check(fixed is not None and fixed.FileVersionMS == (major << 16 | minor) and fixed.FileVersionLS == 0
          and fixed.ProductVersionMS == (major << 16 | minor) and fixed.ProductVersionLS == 0,
          "the numeric versions are not %d.%d.0.0" % (major, minor))

    manifest = manifest_of(pe)
    check(manifest is not None, "no application manifest (RT_MANIFEST 1)")
    if manifest is not None:
        check('level="asInvoker"' in manifest, "the manifest does not ask for asInvoker")
        for system, guid in SUPPORTED_OS.items():
            check('<supportedOS Id="%s"/>' % guid in manifest, "the manifest does not name " + system)
        check(">true</longPathAware>" in manifest, "the manifest is not longPathAware")

    for fault in faults:
        print("check_pe: %s: %s" % (path, fault), file=sys.stderr)
    print("%s: %s" % (path, "hardened, versioned and manifested as expected" if not faults else "FAULTS"))
    return 1 if faults else 0


sys.exit(main())
