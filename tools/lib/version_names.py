#!/usr/bin/env python3
"""Checks that README.md and the top entry of CHANGELOG.md name no other
version than the project's (project() in CMakeLists.txt), for tools/lint.

  version_names.py [ROOT]

A text names a hivetrim version X.Y.Z where it has
  - the banner, `hivetrim vX.Y.Z`;
  - a package's file name, `hivetrim-X.Y.Z` and then `-` or `.` and a letter
    (hivetrim-X.Y.Z-win64.zip, -x64.msi, -windows-tests.zip, .source);
  - in CHANGELOG.md, the top entry's heading `## X.Y.Z`, whatever follows it.
Other numbers are not read: nothing marks whose a version in prose or a
four-field number is (Windows 10.0.17763.1, WiX 3.11.2, clang 14.0.6, the
Windows SDK 10.0.22621.0), and the names above are in every text that
tells how to get or run a release.
The top entry of CHANGELOG.md runs from its first `## ` heading to the next.
It is the project's version's entry, headed `## X.Y.Z` with that version, or
`## Unreleased`: then the next entry with a version must name an older one
(the project's version was raised after that release). Prints each line that
names another version, as FILE:LINE, and exits 1 if there is one.
"""
import pathlib
import re
import sys

NAMED = [
    re.compile(r"\bhivetrim v(\d+\.\d+\.\d+)(?!\.?\d)"),
    re.compile(r"\bhivetrim-(\d+\.\d+\.\d+)(?=[-.][A-Za-z])"),
]
HEADING = re.compile(r"^## +(\d+\.\d+\.\d+)\b")
PROJECT = re.compile(r"^\s*project\(\s*hivetrim\s+VERSION\s+(\d+\.\d+\.\d+)\b", re.MULTILINE)


def project_version(root):
    found = PROJECT.search((root / "CMakeLists.txt").read_text())
    if not found:
        sys.exit("version_names: CMakeLists.txt has no project(hivetrim VERSION X.Y.Z)")
    return found.group(1)


def key(version):
    return tuple(int(field) for field in version.split("."))


def findings_in(name, lines, first_number, version, heading=None):
    """FILE:LINE findings for the lines (numbered from first_number) that name another version; `heading`, the
    version of the entry's heading, is named on the first line."""
    findings = []
    for number, line in enumerate(lines, first_number):
        named = {match.group(1) for pattern in NAMED for match in pattern.finditer(line)}
        if heading and number == first_number:
            named.add(heading)
        for other in sorted(named - {version}):
            findings.append(f"{name}:{number}: names version {other}, the project's is {version}: {line.strip()}")
    return findings


def changelog_findings(path, version):
    lines = path.read_text().splitlines()
    starts = [number for number, line in enumerate(lines) if line.startswith("## ")]
    if not starts:
        return [f"{path.name}:1: has no entry (a `## {version}` or `## Unreleased` heading)"]
    top = starts[0]
    end = starts[1] if len(starts) > 1 else len(lines)
    heading = lines[top]
    findings = []
    if re.match(r"^## +Unreleased\b", heading, re.IGNORECASE):
        for number in starts[1:]:
            older = HEADING.match(lines[number])
            if older:
                if key(older.group(1)) >= key(version):
                    findings.append(f"{path.name}:{number + 1}: the entry below Unreleased is {older.group(1)}, "
                                    f"not older than the project's version {version}: raise the version")
                break
        body = lines[top + 1:end]
        first = top + 2
    elif not HEADING.match(heading):
        findings.append(f"{path.name}:{top + 1}: the top entry is headed neither `## {version}` nor "
                        f"`## Unreleased`: {heading}")
        body, first = lines[top + 1:end], top + 2
    else:
        return findings_in(path.name, lines[top:end], top + 1, version, HEADING.match(heading).group(1))
    return findings + findings_in(path.name, body, first, version)


def main(root):
    root = pathlib.Path(root)
    version = project_version(root)
    findings = findings_in("README.md", (root / "README.md").read_text().splitlines(), 1, version)
    findings += changelog_findings(root / "CHANGELOG.md", version)
    for finding in findings:
        print(f"lint: {finding}", file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    if len(sys.argv) > 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1] if len(sys.argv) == 2 else pathlib.Path(__file__).resolve().parents[2]))
