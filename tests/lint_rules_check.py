#!/usr/bin/env python3
"""Checks tools/lint's own checks on planted faults: the include table of
docs/architecture.md (tools/lib/include_rules.py) and the versions that
README.md and CHANGELOG.md name (tools/lib/version_names.py).

  lint_rules_check.py WORK_DIR
"""
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
INCLUDE_RULES = ROOT / "tools" / "lib" / "include_rules.py"
VERSION_NAMES = ROOT / "tools" / "lib" / "version_names.py"


def fail(message):
    sys.exit(f"lint_rules_check: {message}")


def run(script, root):
    return subprocess.run([sys.executable, str(script), str(root)], capture_output=True, text=True)


def expect(case, result, findings):
    """`findings`: the FILE:LINE texts the check must name, none for a pass."""
    if (result.returncode != 0) != bool(findings):
        fail(f"{case}: status {result.returncode}\n{result.stderr}")
    named = re.findall(r"^lint: ([^: ]+:\d+):", result.stderr, re.MULTILINE)
    if sorted(named) != sorted(findings):
        fail(f"{case}: named {named}, expected {findings}\n{result.stderr}")
    print(f"lint_rules_check: {case}: {'names ' + ', '.join(findings) if findings else 'passes'}")


# (case, {path: text}, the lines named): each tree beside the real docs/architecture.md.
INCLUDE_CASES = [
    ("every include allowed", {
        "src/text/utf.h": '#pragma once\n#include "base/result.h"\n',
        "src/platform/console_win32.cpp": '#include <windows.h>\n#include "text/utf.h"\n',
        "tests/e2e/a_test.cpp": '#include <windows.h>\n#include "hivetrim/hivetrim.h"\n#include "version.h"\n',
    }, []),
    ("a lower layer includes a higher one", {
        "src/base/result.h": '#pragma once\n\n#include <string>\n#include "text/utf.h"\n',
    }, ["src/base/result.h:4"]),
    ("a portable file includes windows.h", {
        "src/logging/sink.cpp": '#include "logging/logger.h"\n#include <windows.h>\n',
    }, ["src/logging/sink.cpp:2"]),
    ("main.cpp includes more than the real services", {
        "src/main.cpp": '#include "platform/win32.h"\n#include "run_flow.h"\n#include "hivetrim/hivetrim.h"\n',
    }, ["src/main.cpp:3"]),
    ("only the log sharing test includes the Win32 file system", {
        "tests/e2e/log_sharing_e2e_test.cpp": '#include "e2e_harness.h"\n#include "platform/win32.h"\n',
        "tests/e2e/c_test.cpp": '#include "e2e_harness.h"\n#include "platform/win32.h"\n',
    }, ["tests/e2e/c_test.cpp:2"]),
    ("an e2e test includes a fake", {
        "tests/e2e/b_test.cpp": '#include "test_text.h"\n#include "fake_registry.h"\n',
    }, ["tests/e2e/b_test.cpp:2"]),
]
SUPPORT = ["src/base/result.h", "src/text/utf.h", "src/platform/win32.h", "src/run_flow.h", "src/logging/logger.h",
           "src/hivetrim/hivetrim.h", "src/version.h.in", "tests/test_text.h", "tests/fake_registry.h",
           "tests/e2e/e2e_harness.h"]


def check_include_rules(work):
    expect("the include table on this tree", run(INCLUDE_RULES, ROOT), [])
    for number, (case, files, findings) in enumerate(INCLUDE_CASES):
        tree = work / f"include-{number}"
        shutil.rmtree(tree, ignore_errors=True)
        (tree / "docs").mkdir(parents=True)
        shutil.copy(ROOT / "docs" / "architecture.md", tree / "docs")
        for path in SUPPORT:
            (tree / path).parent.mkdir(parents=True, exist_ok=True)
            (tree / path).write_text("#pragma once\n")
        for path, text in files.items():
            (tree / path).parent.mkdir(parents=True, exist_ok=True)
            (tree / path).write_text(text)
        subprocess.run(["git", "init", "-q", str(tree)], check=True)
        subprocess.run(["git", "-C", str(tree), "add", "-A"], check=True)
        expect(case, run(INCLUDE_RULES, tree), findings)


CMAKE = "cmake_minimum_required(VERSION 3.25)\nproject(hivetrim VERSION {} LANGUAGES CXX)\n"
README = ("# hivetrim\n\n```\nhivetrim v{0}\n```\n\nhivetrim-{0}-x64.msi, file version `{0}.0`.\n\n"
          "## 0.0.9\n\nBuilt with clang 14.0.6 and WiX version 3.11.2 for Windows 10.0.17763.1.\n")
# (case, project version, README.md's version, CHANGELOG.md, the lines named)
VERSION_CASES = [
    ("all at the project's version", "0.1.2", "0.1.2", "# Changelog\n\n## 0.1.2 (in preparation)\n\n"
     "- hivetrim-0.1.2-win64.zip\n\n## 0.1.1\n\n- hivetrim v0.1.1\n", []),
    ("the version raised, the texts not", "0.1.3", "0.1.2", "# Changelog\n\n## 0.1.2\n\n- x\n",
     ["README.md:4", "README.md:7", "CHANGELOG.md:3"]),
    ("an Unreleased entry above an older release", "0.1.3", "0.1.3", "# Changelog\n\n## Unreleased\n\n- x\n\n"
     "## 0.1.2\n", []),
    ("an Unreleased entry above the project's own version", "0.1.2", "0.1.2", "# Changelog\n\n## Unreleased\n\n"
     "## 0.1.2\n", ["CHANGELOG.md:5"]),
    ("the top entry names another package", "0.1.2", "0.1.2", "# Changelog\n\n## 0.1.2\n\n"
     "- hivetrim-0.1.1-x64.msi\n", ["CHANGELOG.md:5"]),
    ("a package's source record and a banner that ends a sentence", "0.1.2", "0.1.2", "# Changelog\n\n"
     "## 0.1.2\n\n- `hivetrim-0.1.1.source` beside SHA256SUMS\n- It prints hivetrim v0.1.1.\n",
     ["CHANGELOG.md:5", "CHANGELOG.md:6"]),
    ("the top entry headed with another version", "0.1.2", "0.1.2", "# Changelog\n\n## 0.1.1 (in preparation)\n\n"
     "- hivetrim-0.1.2-x64.msi\n", ["CHANGELOG.md:3"]),
    # Whose a number in prose or of four fields is, nothing says: they are
    # not read, hivetrim's own file version included.
    ("other products' versions, prose and four-field numbers", "0.1.2", "0.1.2", "# Changelog\n\n## 0.1.2\n\n"
     "- Windows Installer 5.0, clang 14 (clang 14.0.6), WiX version 3.11.2, Wine 8.0.2.\n"
     "- Tested on Windows 10.0.17763.1 with the Windows SDK 10.0.22621.0; file version `0.1.1.7`.\n"
     "- The version, 0.1.1, and `hivetrim-2024-03-05T14-07-09.123.log`, a backup of the log.\n"
     "\n### 0.1.1\n", []),
]


def check_version_names(work):
    # Not this tree's README.md and CHANGELOG.md: tools/lint checks them, and a
    # copy whose version was raised (tests/version_raise_check.sh) must fail it
    # and pass the tests.
    for number, (case, project, readme, changelog, findings) in enumerate(VERSION_CASES):
        tree = work / f"version-{number}"
        shutil.rmtree(tree, ignore_errors=True)
        tree.mkdir(parents=True)
        (tree / "CMakeLists.txt").write_text(CMAKE.format(project))
        (tree / "README.md").write_text(README.format(readme))
        (tree / "CHANGELOG.md").write_text(changelog)
        expect(case, run(VERSION_NAMES, tree), findings)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    work_dir = pathlib.Path(sys.argv[1]).resolve()
    work_dir.mkdir(parents=True, exist_ok=True)
    check_include_rules(work_dir)
    check_version_names(work_dir)
