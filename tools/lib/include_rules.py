#!/usr/bin/env python3
"""Checks every C++ file's includes against the table "Folders and what they
may include" of docs/architecture.md, for tools/lint.

  include_rules.py [ROOT]

The table is the rule. Its first column names a folder (`src/base/`) or
files (`src/main.cpp`, `src/run_flow.*`); a file follows the row of the files
that match it, else of the longest folder that holds it. Its "may include"
cell lists, in backticks, the folders (`base/`) and files (`run_flow.h`) that
its files may include, found as the build finds them: beside the file, in
src/, in tests/support/, tests/fakes/ and tests/. Besides, a file may include the files of its own row and
of its own folder (not those of the folders in it). The
words "all of the above" add every row above it; "everything" lifts the
rule; "the Win32 API" allows the Windows SDK's headers (<windows.h>, ...),
which elsewhere only the Win32 implementations (`*_win32.*`) include.
Prints each include that breaks the rule as FILE:LINE and exits 1 if there
is one.
"""
import fnmatch
import pathlib
import re
import subprocess
import sys

TABLE_HEADING = "## Folders and what they may include"
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# The Windows SDK's headers, as the sources name them.
WIN32_HEADERS = re.compile(r"^(windows|win[a-z0-9]*|shellapi|psapi|shlobj|shlwapi|sddl|aclapi|tlhelp32|lm[a-z]*|"
                           r"evntprov|evntrace|processthreadsapi|synchapi|fileapi|handleapi|errhandlingapi|"
                           r"securitybaseapi|userenv|objbase|combaseapi|taskschd|msi[a-z]*)\.h$", re.IGNORECASE)
GENERATED = {"version.h": "src/version.h.in", "hivetrim_messages.h": "src/hivetrim_messages.mc"}
# The folders that the builds put on the include path, in the order they are searched.
INCLUDE_FOLDERS = ("src", "tests/support", "tests/fakes", "tests")


class Row:
    def __init__(self, pattern, cell, above):
        self.pattern = pattern
        self.everything = "everything" in cell
        self.win32 = "the Win32 API" in cell
        self.allowed = re.findall(r"`([^`]+)`", cell)
        if "all of the above" in cell:
            for row in above:
                self.allowed.append(row.pattern)
                self.allowed.extend(row.allowed)
                self.win32 = self.win32 or row.win32

    def holds(self, path):
        if self.pattern.endswith("/"):
            return path.startswith(self.pattern)
        return fnmatch.fnmatchcase(path, self.pattern)


def read_table(root):
    lines = (root / "docs" / "architecture.md").read_text().splitlines()
    try:
        start = lines.index(TABLE_HEADING)
    except ValueError:
        sys.exit(f"include_rules: docs/architecture.md has no heading {TABLE_HEADING!r}")
    rows = []
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not line.startswith("|") or len(cells) < 3 or set(cells[0]) <= {"-", " "} or cells[0] == "folder":
            continue
        # One row may name several patterns: `src/hivetrim.rc.in`, `hivetrim.manifest.in`, ...
        for pattern in re.findall(r"`([^`]+)`", cells[0]):
            if "/" not in pattern and rows:
                pattern = rows[-1].pattern.rsplit("/", 1)[0] + "/" + pattern
            rows.append(Row(pattern, cells[-1], [row for row in rows if row.pattern.startswith("src/")]))
    if not rows:
        sys.exit("include_rules: the table of docs/architecture.md has no rows")
    return rows


def row_of(rows, path):
    files = [row for row in rows if not row.pattern.endswith("/") and row.holds(path)]
    if files:
        return files[0]
    folders = [row for row in rows if row.pattern.endswith("/") and row.holds(path)]
    return max(folders, key=lambda row: len(row.pattern)) if folders else None


def resolve(root, path, name):
    """The repository path that `#include "name"` in `path` reaches, or None."""
    if name in GENERATED:
        return GENERATED[name]
    for folder in (pathlib.PurePosixPath(path).parent, *map(pathlib.PurePosixPath, INCLUDE_FOLDERS)):
        candidate = folder / name
        if (root / candidate).is_file():
            return str(candidate)
    return None


def allowed_paths(root, row, path):
    """Repository paths or folders (ending in /) that a file of `row` may include."""
    paths = [row.pattern]
    for entry in row.allowed:
        if entry.startswith(("src/", "tests/", "bench/")):
            paths.append(entry)
            continue
        for folder in (str(pathlib.PurePosixPath(path).parent) + "/", *(folder + "/" for folder in INCLUDE_FOLDERS)):
            if (root / (folder + entry)).exists() or (folder + entry) in GENERATED.values() or \
                    (folder == "src/" and entry in GENERATED):
                paths.append(GENERATED.get(entry, folder + entry))
                break
    return paths


def allows(paths, target):
    return any(target.startswith(entry) if entry.endswith("/") else fnmatch.fnmatchcase(target, entry)
               for entry in paths)


def source_files(root):
    """The C++ files that git tracks in `root`, or outside git (a copy of the tree) every one but build/'s."""
    top = subprocess.run(["git", "rev-parse", "--show-toplevel"], cwd=root, capture_output=True, text=True)
    if top.returncode == 0 and pathlib.Path(top.stdout.strip()).resolve() == root.resolve():
        return subprocess.run(["git", "ls-files", "*.cpp", "*.h", "*.inc"], cwd=root, check=True,
                              capture_output=True, text=True).stdout.split()
    return sorted(str(path.relative_to(root)) for suffix in ("cpp", "h", "inc") for path in root.rglob(f"*.{suffix}")
                  if path.relative_to(root).parts[0] != "build")


def main(root):
    root = pathlib.Path(root)
    rows = read_table(root)
    sources = source_files(root)
    findings = []
    for path in sources:
        row = row_of(rows, path)
        if row is None:
            findings.append(f"{path}: no row of the include table of docs/architecture.md holds it")
            continue
        if row.everything:
            continue
        paths = allowed_paths(root, row, path)
        own_win32 = re.search(r"(^|_)win32\.(cpp|h)$", pathlib.PurePosixPath(path).name)
        for number, line in enumerate((root / path).read_text().splitlines(), 1):
            found = INCLUDE.match(line)
            if not found:
                continue
            kind, name = found.groups()
            if kind == "<":
                if WIN32_HEADERS.match(name) and not (row.win32 or own_win32):
                    findings.append(f"{path}:{number}: includes <{name}>, but `{row.pattern}` may not include the "
                                    "Win32 API")
                continue
            target = resolve(root, path, name)
            if target is None:
                findings.append(f"{path}:{number}: includes \"{name}\", which is no file of the tree")
            elif pathlib.PurePosixPath(target).parent != pathlib.PurePosixPath(path).parent and \
                    not allows(paths, target):
                findings.append(f"{path}:{number}: includes \"{name}\" ({target}), which `{row.pattern}` may not "
                                f"include (docs/architecture.md: {', '.join(row.allowed) or 'nothing of the project'})")
    for finding in findings:
        print(f"lint: {finding}", file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    if len(sys.argv) > 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1] if len(sys.argv) == 2 else pathlib.Path(__file__).resolve().parents[2]))
