#!/usr/bin/python3
"""include-deps.py SOURCE_DIR BUILD_DIR COMMAND...

Reads what the compiler found for every object of the build (the listing
COMMAND prints, such as "ninja -C BUILD_DIR -t deps") and fails, naming the
object and the header, when a header of the source tree was found anywhere
but through an include root in the build tree. That is a quoted include
that the compiler took from beside the including source: a way round the
include roots, which sees a header of the folder whatever the target links.
Exits 1 when it finds one, 2 when it cannot read the listing.
"""
import os
import subprocess
import sys


def inside(path, folder):
    return (path + "/").startswith(folder.rstrip("/") + "/")


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    source_dir, build_dir = (os.path.abspath(d) for d in sys.argv[1:3])
    listing = subprocess.run(sys.argv[3:], capture_output=True, text=True)
    if listing.returncode != 0:
        print(f"{' '.join(sys.argv[3:])} failed:\n{listing.stderr}", file=sys.stderr)
        sys.exit(2)
    objects = 0
    bad = 0
    obj = None
    own_source = False
    for line in listing.stdout.splitlines():
        if not line.strip():
            continue
        if not line[0].isspace():
            # "<object>: #deps N, deps mtime M (VALID)"; its source comes first.
            obj = line.split(": #deps")[0]
            objects += 1
            own_source = True
            continue
        path = os.path.normpath(os.path.join(build_dir, line.strip()))
        if own_source:
            own_source = False
            continue
        if inside(path, source_dir) and not inside(path, build_dir):
            print(f"{obj}: {os.path.relpath(path, source_dir)} found beside its includer, "
                  "not through an include root")
            bad += 1
    if objects == 0:
        print("no object in the listing: is the build built (with Ninja)?", file=sys.stderr)
        sys.exit(2)
    print(f"{objects} objects, {bad} includes round the include roots")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
