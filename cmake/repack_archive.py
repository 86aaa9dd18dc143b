#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""repack_archive.py ARCHIVE EPOCH: writes a .tar.gz or a .zip again with
the same files and modes, so that its bytes depend on them alone: entries
in name order, owned by root, every one dated EPOCH, and no other time,
user or name in it. Of a .deb only the headers of its three members are
set so."""
import gzip
import io
import sys
import tarfile
import time
import zipfile


def repack_tar_gz(path, epoch):
    with tarfile.open(path, "r:gz") as source:
        entries = [(member, source.extractfile(member).read() if member.isfile() else None)
                   for member in source.getmembers()]
    entries.sort(key=lambda entry: entry[0].name)
    tar = io.BytesIO()
    with tarfile.open(fileobj=tar, mode="w", format=tarfile.USTAR_FORMAT) as target:
        for member, data in entries:
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            member.mtime = epoch
            target.addfile(member, None if data is None else io.BytesIO(data))
    with open(path, "wb") as file, gzip.GzipFile(filename="", mode="wb", fileobj=file,
                                                 compresslevel=9, mtime=0) as packed:
        packed.write(tar.getvalue())


def repack_zip(path, epoch):
    with zipfile.ZipFile(path) as source:
        entries = [(info, source.read(info)) for info in source.infolist()]
    entries.sort(key=lambda entry: entry[0].filename)
    # A ZIP date has no time zone and starts in 1980: the epoch's, in UTC.
    date = time.gmtime(max(epoch, 315532800))[:6]
    with zipfile.ZipFile(path, "w") as target:
        for old, data in entries:
            info = zipfile.ZipInfo(old.filename, date)
            info.create_system = 3
            info.external_attr = old.external_attr
            info.compress_type = zipfile.ZIP_STORED if old.is_dir() else zipfile.ZIP_DEFLATED
            target.writestr(info, data, compresslevel=9)


def repack_deb(path, epoch):
    """The members of a .deb get the mode of the file cpack wrote them
    from, which the umask sets: each header is given rw-r--r--, root and
    EPOCH."""
    with open(path, "rb") as file:
        data = bytearray(file.read())
    if data[:8] != b"!<arch>\n":
        sys.exit(f"{path}: not an ar archive")
    offset = 8
    while offset < len(data):
        header = data[offset:offset + 60]
        size = int(header[48:58])
        header[16:28] = str(epoch).encode().ljust(12)
        header[28:34] = b"0".ljust(6)
        header[34:40] = b"0".ljust(6)
        header[40:48] = b"100644".ljust(8)
        data[offset:offset + 60] = header
        offset += 60 + size + size % 2
    with open(path, "wb") as file:
        file.write(data)


def main():
    path, epoch = sys.argv[1], int(sys.argv[2])
    if path.endswith(".tar.gz"):
        repack_tar_gz(path, epoch)
    elif path.endswith(".zip"):
        repack_zip(path, epoch)
    elif path.endswith(".deb"):
        repack_deb(path, epoch)
    else:
        sys.exit(f"{path}: not a .tar.gz, .zip or .deb")


main()
