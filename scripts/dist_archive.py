"""Reproducible release archives of a directory tree (scripts/dist.sh).

    dist_archive.py tar.gz DIRECTORY ARCHIVE    a gzip-compressed tar
    dist_archive.py zip DIRECTORY ARCHIVE       a zip
    dist_archive.py list ARCHIVE                its entries: mode, size, name

The archive holds DIRECTORY itself (its name as the top directory) and
everything under it, and depends only on the files' names, contents and
whether they are executable, never on where, when or by whom they were
made: entries in byte order of their names (so a directory comes before
what it holds); owner and group 0 ("root"); mode 0755
for directories and executable files, 0644 for the others; every time the
SOURCE_DATE_EPOCH of the environment (which must be set); gzip's header
without a file name and with that time; zip entries marked as made on Unix
with those modes. Symbolic links and other special files are refused.
"""

import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile

# zip cannot store times before 1980.
ZIP_EPOCH_MIN = 315532800


def entries(directory):
    """(archive name, path, is_dir, is_exec) for directory and everything
    under it, in byte order of the archive names."""
    top = os.path.basename(os.path.normpath(directory))
    found = [(top, directory, True, True)]
    for root, dirs, files in os.walk(directory):
        for name in dirs + files:
            path = os.path.join(root, name)
            mode = os.lstat(path).st_mode
            if not (stat.S_ISDIR(mode) or stat.S_ISREG(mode)):
                raise SystemExit("dist_archive: %s is neither a file nor a directory" % path)
            relative = os.path.relpath(path, directory).replace(os.sep, "/")
            found.append(("%s/%s" % (top, relative), path, stat.S_ISDIR(mode), bool(mode & stat.S_IXUSR)))
    return sorted(found, key=lambda e: e[0].encode("utf-8"))


def source_date_epoch():
    value = os.environ.get("SOURCE_DATE_EPOCH", "")
    if not value.isdigit():
        raise SystemExit("dist_archive: SOURCE_DATE_EPOCH must be set to a time in seconds")
    return int(value)


def mode_of(is_dir, is_exec):
    return 0o755 if is_dir or is_exec else 0o644


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write_tar_gz(directory, archive, epoch):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, path, is_dir, is_exec in entries(directory):
            info = tarfile.TarInfo(name + ("/" if is_dir else ""))
            info.type = tarfile.DIRTYPE if is_dir else tarfile.REGTYPE
            info.mode = mode_of(is_dir, is_exec)
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mtime = epoch
            if is_dir:
                tar.addfile(info)
            else:
                data = read(path)
                info.size = len(data)
                tar.addfile(info, io.BytesIO(data))
    with open(archive, "wb") as out:
        with gzip.GzipFile(filename="", mode="wb", fileobj=out, compresslevel=9, mtime=epoch) as gz:
            gz.write(raw.getvalue())


def write_zip(directory, archive, epoch):
    stamp = time.gmtime(max(epoch, ZIP_EPOCH_MIN))[:6]
    with zipfile.ZipFile(archive, "w") as z:
        for name, path, is_dir, is_exec in entries(directory):
            info = zipfile.ZipInfo(name + ("/" if is_dir else ""), date_time=stamp)
            info.create_system = 3  # Unix: the modes below mean what they say
            kind = stat.S_IFDIR if is_dir else stat.S_IFREG
            info.external_attr = (kind | mode_of(is_dir, is_exec)) << 16 | (0x10 if is_dir else 0)
            if is_dir:
                info.compress_type = zipfile.ZIP_STORED
                z.writestr(info, b"")
            else:
                info.compress_type = zipfile.ZIP_DEFLATED
                z.writestr(info, read(path), compresslevel=9)


def list_archive(archive):
    if archive.endswith(".zip"):
        with zipfile.ZipFile(archive) as z:
            rows = [(oct(i.external_attr >> 16 & 0o7777), i.file_size, i.filename) for i in z.infolist()]
    else:
        with tarfile.open(archive) as tar:
            rows = [(oct(i.mode), i.size, i.name + ("/" if i.isdir() and not i.name.endswith("/") else ""))
                    for i in tar.getmembers()]
    for mode, size, name in rows:
        print("%s %10d  %s" % (mode[2:].rjust(4, "0"), size, name))
    print("%d entries, %d bytes unpacked" % (len(rows), sum(size for _, size, _ in rows)))


def main(argv):
    if len(argv) == 3 and argv[1] == "list":
        list_archive(argv[2])
        return 0
    if len(argv) != 4 or argv[1] not in ("tar.gz", "zip"):
        print(__doc__, file=sys.stderr)
        return 2
    kind, directory, archive = argv[1:]
    epoch = source_date_epoch()
    if not os.path.isdir(directory):
        raise SystemExit("dist_archive: %s is not a directory" % directory)
    (write_tar_gz if kind == "tar.gz" else write_zip)(directory, archive, epoch)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
