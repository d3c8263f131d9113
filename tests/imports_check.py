#!/usr/bin/env python3
"""Fails when a Windows executable imports one of the named DLLs.

    imports_check.py EXE DLL...

Reads the import table with x86_64-w64-mingw32-objdump -p and compares the
names without regard to case, as the loader does.
"""

import re
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"


def imported_dlls(exe):
    text = subprocess.run([OBJDUMP, "-p", exe], check=True, capture_output=True, text=True).stdout
    return re.findall(r"^\s*DLL Name: (\S+)$", text, re.MULTILINE)


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    exe, forbidden = sys.argv[1], {name.lower() for name in sys.argv[2:]}
    imported = imported_dlls(exe)
    if not imported:
        print(f"{exe}: no import table found", file=sys.stderr)
        return 1
    found = [name for name in imported if name.lower() in forbidden]
    print(f"{exe} imports {', '.join(imported)}")
    if found:
        print(f"{exe} must not import {', '.join(found)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
