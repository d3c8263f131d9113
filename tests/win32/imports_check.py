#!/usr/bin/env python3
"""Fails when a Windows executable imports one of the named DLLs or functions.

    imports_check.py EXE NAME...

A NAME ending in ".dll" is a DLL, any other a function, from whichever DLL.
Reads the import table with x86_64-w64-mingw32-objdump -p and compares DLL
names without regard to case, as the loader does, and function names
exactly. A function that only some Windows versions export must be looked
up at run time (GetProcAddress), or the exe does not load on the others.
"""

import re
import subprocess
import sys

OBJDUMP = "x86_64-w64-mingw32-objdump"


def imports(exe):
    """The imported DLLs in order, each with the names of its functions."""
    text = subprocess.run([OBJDUMP, "-p", exe], check=True, capture_output=True, text=True).stdout
    tables = []
    for line in text.splitlines():
        dll = re.match(r"^\s*DLL Name: (\S+)$", line)
        if dll:
            tables.append((dll.group(1), []))
            continue
        # "\t77e7e\t  769  GetSystemTimeAsFileTime": address, hint, name
        function = re.match(r"^\t[0-9a-fA-F]+\t\s*\d+\s+(\S+)$", line)
        if function and tables:
            tables[-1][1].append(function.group(1))
    return tables


def main():
    if len(sys.argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    exe, names = sys.argv[1], sys.argv[2:]
    forbidden_dlls = {name.lower() for name in names if name.lower().endswith(".dll")}
    forbidden_functions = {name for name in names if not name.lower().endswith(".dll")}
    tables = imports(exe)
    if not tables:
        print(f"{exe}: no import table found", file=sys.stderr)
        return 1
    print(f"{exe} imports {', '.join(dll for dll, _ in tables)}")
    found = [dll for dll, _ in tables if dll.lower() in forbidden_dlls]
    found += [f"{function} (from {dll})" for dll, functions in tables for function in functions
              if function in forbidden_functions]
    if forbidden_functions and not any(functions for _, functions in tables):
        print(f"{exe}: no imported function found to check", file=sys.stderr)
        return 1
    if found:
        print(f"{exe} must not import {', '.join(found)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
