#!/usr/bin/env python3
"""Checks the zip that tools/package made and takes its files out.

  zip_check.py ZIP TARGET_DIR
      ZIP (hivetrim-<version>-win64.zip) holds exactly hivetrim.exe,
      README.md, CHANGELOG.md, LICENSE, hivetrim-task.xml, the docs/
      pages that the install rules ship and the Group Policy templates
      (policies/), in the folder hivetrim-<version>-win64; they are
      extracted into TARGET_DIR.
"""
import pathlib
import re
import sys
import zipfile

PACKAGED_FILES = ("hivetrim.exe", "README.md", "CHANGELOG.md", "LICENSE", "hivetrim-task.xml",
                  "policies/hivetrim.admx", "policies/en-US/hivetrim.adml")
ROOT = pathlib.Path(__file__).resolve().parents[2]


def shipped_docs():
    """The pages in docs/ that the install rules of CMakeLists.txt ship."""
    rules = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    listed = re.search(r"set\(hivetrim_shipped_docs\s+([^)]*)\)", rules)
    if not listed:
        sys.exit("zip_check: CMakeLists.txt sets no hivetrim_shipped_docs")
    return [f"docs/{name}" for name in listed.group(1).split()]


def main(archive, target):
    top = pathlib.Path(archive).name[: -len(".zip")]
    with zipfile.ZipFile(archive) as zf:
        names = sorted(name for name in zf.namelist() if not name.endswith("/"))  # folders as entries of their own
        expected = sorted(f"{top}/{name}" for name in (*PACKAGED_FILES, *shipped_docs()))
        if names != expected:
            sys.exit(f"zip_check: {archive} holds {names}, expected {expected}")
        zf.extractall(target)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
