#!/usr/bin/python3
"""include-probe.py SOURCE_DIR COMPILE_COMMANDS WORK_DIR (TARGET HEADER yes|no)...

For each row, compiles a source that holds nothing but #include "HEADER"
with the compile command of one of TARGET's own sources (from the build's
compile_commands.json), so the probe sees exactly the include roots TARGET
sees. A "yes" row must compile; a "no" row must fail because HEADER is not
found, though it is a header of the source tree. Prints a line per row and
exits 1 when any row does not hold.
"""
import json
import os
import re
import shlex
import subprocess
import sys


def target_command(entries, target):
    """The directory and arguments of the compile of a C++ source of target."""
    pattern = re.compile(r"(^|/)CMakeFiles/" + re.escape(target) + r"\.dir/")
    for entry in entries:
        args = shlex.split(entry["command"])
        if "-o" not in args or "-c" not in args:
            continue
        if pattern.search(args[args.index("-o") + 1]) and entry["file"].endswith(".cpp"):
            return entry["directory"], args
    return None


def compile_probe(directory, args, source, obj):
    args = list(args)
    args[args.index("-o") + 1] = obj
    args[args.index("-c") + 1] = source
    return subprocess.run(args, cwd=directory, capture_output=True, text=True)


def main():
    if len(sys.argv) < 7 or (len(sys.argv) - 4) % 3:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    source_dir, commands_file, work_dir = sys.argv[1:4]
    rows = sys.argv[4:]
    with open(commands_file) as f:
        entries = json.load(f)
    os.makedirs(work_dir, exist_ok=True)
    failed = 0
    for n in range(0, len(rows), 3):
        target, header, expected = rows[n : n + 3]
        row = f"{target} {'sees' if expected == 'yes' else 'does not see'} {header}"
        found = target_command(entries, target)
        if expected not in ("yes", "no") or not os.path.isfile(os.path.join(source_dir, header)):
            print(f"BAD  {row}: a row takes yes or no and a header of the source tree")
            failed += 1
            continue
        if found is None:
            print(f"BAD  {row}: no compile command of {target} in {commands_file}")
            failed += 1
            continue
        stem = os.path.join(work_dir, f"probe{n // 3}")
        with open(stem + ".cpp", "w") as f:
            f.write(f'#include "{header}"\n')
        result = compile_probe(*found, stem + ".cpp", stem + ".o")
        # The probe's only line names the header: a "not found" there is
        # the header itself missing from every include root of the target.
        not_found = re.search(
            re.escape(os.path.basename(stem)) + r"\.cpp:1:\d+: fatal error: '?"
            + re.escape(header) + r"'?(: No such file or directory| file not found)",
            result.stderr)
        if expected == "yes" and result.returncode == 0:
            print(f"ok   {row}")
        elif expected == "no" and result.returncode != 0 and not_found:
            print(f"ok   {row}")
        else:
            failed += 1
            print(f"FAIL {row}: the probe "
                  + ("compiled" if result.returncode == 0 else "failed otherwise")
                  + f"\n{result.stderr}")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
