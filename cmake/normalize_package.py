"""Rewrites a package so that only its contents decide its bytes.

Usage: normalize_package.py PACKAGE.zip|PACKAGE.deb

A zip's entries are sorted by name and carry the time of SOURCE_DATE_EPOCH
in UTC (zip times have no zone, and are otherwise written in the packer's
local time), made on Unix with fixed modes (0755 for folders and programs,
0644 for the rest) and no extra fields, whatever the umask, owner, time zone
and order of the folder they were packed from.

A .deb's ar members (debian-binary, control.tar, data.tar) get mode 0644:
cpack gives them the modes of its temporary files, which follow the umask.
Their contents are left as they are.
"""
import os
import sys
import time
import zipfile


def normalize_zip(path):
    epoch = int(os.environ.get("SOURCE_DATE_EPOCH", "0"))
    # Zip times begin in 1980.
    when = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path) as packed:
        entries = sorted((info.filename, packed.read(info)) for info in packed.infolist())
    rewritten = path + ".new"
    with zipfile.ZipFile(rewritten, "w") as out:
        for name, data in entries:
            info = zipfile.ZipInfo(name, when)
            info.create_system = 3
            if name.endswith("/"):
                info.external_attr = (0o040755 << 16) | 0x10
                info.compress_type = zipfile.ZIP_STORED
            else:
                mode = 0o755 if name.lower().endswith(".exe") else 0o644
                info.external_attr = (0o100000 | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
            out.writestr(info, data, compresslevel=9)
    os.replace(rewritten, path)


def normalize_deb(path):
    data = bytearray(open(path, "rb").read())
    if not data.startswith(b"!<arch>\n"):
        sys.exit("normalize_package: %s is not an ar archive" % path)
    # Each member: a 60-byte header (name 16, time 12, owner 6, group 6,
    # mode 8, size 10, "`\n"), then its bytes, padded to an even length.
    at = 8
    while at + 60 <= len(data):
        header = data[at:at + 60]
        if header[58:60] != b"`\n":
            sys.exit("normalize_package: %s: a broken ar header at %d" % (path, at))
        data[at + 40:at + 48] = b"100644  "
        size = int(header[48:58].decode().strip())
        at += 60 + size + (size & 1)
    open(path, "wb").write(data)


def main():
    path = sys.argv[1]
    if path.endswith(".zip"):
        normalize_zip(path)
    elif path.endswith(".deb"):
        normalize_deb(path)
    else:
        sys.exit("normalize_package: neither a .zip nor a .deb: " + path)


main()
