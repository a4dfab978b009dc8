"""Rewrites a zip so that only its contents decide its bytes.

Usage: normalize_zip.py ZIP

Entries are sorted by name and carry the time of SOURCE_DATE_EPOCH in UTC
(zip times have no zone, and are otherwise written in the packer's local
time), made on Unix with fixed modes (0755 for folders and programs, 0644
for the rest) and no extra fields, whatever the umask, owner, time zone and
order of the folder they were packed from.
"""
import os
import sys
import time
import zipfile


def main():
    path = sys.argv[1]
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


main()
