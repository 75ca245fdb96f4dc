"""Builds the benchmark's archive from a real folder: every regular file whose path the launcher accepts
(ASCII letters, digits, space and ()+-._ in components of at most 120 bytes, paths of at most 512 bytes),
deflated, until the uncompressed total reaches the limit.

Usage: make_archive.py SOURCE_FOLDER ARCHIVE [LIMIT_BYTES]
"""
import os
import re
import sys
import zipfile

COMPONENT = re.compile(r"^[A-Za-z0-9 ()+\-._]{1,120}$")
RESERVED = re.compile(r"^(con|prn|aux|nul|com[0-9]|lpt[0-9])$", re.IGNORECASE)


def acceptable(relative):
    if len(relative.encode()) > 512:
        return False
    for part in relative.split("/"):
        if not COMPONENT.match(part) or part.endswith((".", " ")) or RESERVED.match(part.split(".")[0]):
            return False
    return True


def main():
    source, archive = sys.argv[1], sys.argv[2]
    limit = int(sys.argv[3]) if len(sys.argv) > 3 else 1 << 30
    total = files = 0
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, allowZip64=True) as out:
        for folder, dirs, names in os.walk(source):
            dirs.sort()
            for name in sorted(names):
                path = os.path.join(folder, name)
                relative = os.path.relpath(path, source)
                if os.path.islink(path) or not os.path.isfile(path) or not acceptable(relative):
                    continue
                try:
                    size = os.path.getsize(path)
                    out.write(path, relative)
                except OSError:
                    continue
                total += size
                files += 1
                if total >= limit:
                    print(f"{files} files, {total} bytes")
                    return
    print(f"{files} files, {total} bytes")


if __name__ == "__main__":
    main()
